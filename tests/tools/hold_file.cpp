// hold_file FILE READY: holds FILE open and shared with no one, as a program
// that is using it may, for the cases of fxhost's table that meet such a
// file. It makes the file READY once it holds FILE, and lets go when READY
// is gone, or after a minute.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    for (int waited = 0; waited < 3000 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES; ++waited) Sleep(20);
    CloseHandle(file);
    return 0;
}
