// Input bytes placed so that the byte just past their end is an inaccessible
// page: a transform that reads past the length faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fxtest {

class GuardedBytes {
public:
    explicit GuardedBytes(const std::string& bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }

private:
    void* region_ = nullptr;
    size_t regionSize_ = 0;
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
};

}  // namespace fxtest
