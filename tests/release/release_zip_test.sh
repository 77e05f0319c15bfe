#!/usr/bin/env bash
# make dist's zip, made twice from the staged .fll:
#   tests/release/release_zip_test.sh PACKAGE_DIR WORK_DIR
# make-dist.sh checks each zip as a user gets it (check_release_zip.sh). The
# second is made later, with another umask and time zone, and must be the
# same bytes: one commit always gives the same zip.
set -euo pipefail
cd "$(dirname "$0")/../.."

package_dir=${1:?usage: release_zip_test.sh PACKAGE_DIR WORK_DIR}
work_dir=${2:?usage: release_zip_test.sh PACKAGE_DIR WORK_DIR}
rm -rf "$work_dir"
first=$(scripts/make-dist.sh "$package_dir" "$work_dir/first" | sed -n 1p)
sleep 2  # past the zip format's two-second resolution
second=$( (umask 027 && TZ=Pacific/Kiritimati scripts/make-dist.sh "$package_dir" "$work_dir/second") | sed -n 1p)
cmp "$first" "$second"
echo "release_zip_test: $(basename "$first") made twice, the same bytes"
