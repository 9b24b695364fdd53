#pragma once
// SHA-256 over data that arrives in pieces (OpenSSL), written as 64 lower-case hexadecimal digits.
#include <memory>
#include <string>
#include <string_view>

#include "shell/result.h"

namespace update {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given so far; once only.
    std::string hex_digest();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The digest of what an open file holds from its current offset to its end; the operating system's error
// text when it cannot be read.
shell::Result<std::string> sha256_of_descriptor(int fd);

}  // namespace update
