#include "dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <stdexcept>

namespace davtest {
namespace {

constexpr std::size_t kHeader = 12;
constexpr std::uint16_t kNxDomain = 3, kFormErr = 1;

void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xff);
}

std::uint16_t get16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                      static_cast<unsigned char>(s[at + 1]));
}

struct Question {
    std::string name;  // lower-case, without the final dot
    std::uint16_t type = 0;
    std::size_t end = 0;  // one past the question
};

std::optional<Question> read_question(const std::string& q) {
    if (q.size() < kHeader || get16(q, 4) != 1) return std::nullopt;
    Question out;
    std::size_t at = kHeader;
    while (at < q.size() && q[at] != 0) {
        const auto len = static_cast<unsigned char>(q[at]);
        if (len > 63 || at + 1 + len >= q.size()) return std::nullopt;
        if (!out.name.empty()) out.name += '.';
        for (std::size_t i = 0; i < len; ++i)
            out.name += static_cast<char>(std::tolower(static_cast<unsigned char>(q[at + 1 + i])));
        at += 1 + len;
    }
    if (at + 5 > q.size()) return std::nullopt;
    out.type = get16(q, at + 1);
    out.end = at + 5;
    return out;
}

}  // namespace

DnsServer::DnsServer(std::vector<Record> records) : records_(std::move(records)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0)
        throw std::runtime_error("the name server cannot listen on 127.0.0.1:53");
    thread_ = std::thread([this] { serve(); });
}

DnsServer::~DnsServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

int DnsServer::questions(const std::string& name, Type type) {
    std::lock_guard lock(m_);
    auto it = asked_.find({name, type});
    return it == asked_.end() ? 0 : it->second;
}

void DnsServer::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n <= 0) continue;
        const std::string reply = answer(std::string(buf, static_cast<std::size_t>(n)));
        if (!reply.empty())
            ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_len);
    }
}

std::string DnsServer::answer(const std::string& query) {
    if (query.size() < kHeader) return {};
    std::string out = query.substr(0, 2);  // the id
    auto question = read_question(query);
    if (!question) {
        put16(out, 0x8180 | kFormErr);
        out.append(8, '\0');
        return out;
    }
    // The addresses of this answer, when the table knows the name.
    bool known = false;
    std::vector<std::string> addresses;
    {
        std::lock_guard lock(m_);
        for (const auto& r : records_) {
            if (r.name != question->name) continue;
            known = true;
            if (r.type != question->type) continue;
            const int n = asked_[{r.name, r.type}]++;
            addresses = r.answers[std::min<std::size_t>(static_cast<std::size_t>(n), r.answers.size() - 1)];
        }
    }
    put16(out, static_cast<std::uint16_t>(0x8180 | (known ? 0 : kNxDomain)));  // answer, recursion
    put16(out, 1);
    put16(out, static_cast<std::uint16_t>(addresses.size()));
    put16(out, 0);
    put16(out, 0);
    out.append(query, kHeader, question->end - kHeader);
    for (const auto& text : addresses) {
        unsigned char bytes[16];
        const bool v6 = question->type == AAAA;
        if (::inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), bytes) != 1)
            throw std::logic_error("not an address: " + text);
        put16(out, 0xc00c);  // the name of the question
        put16(out, question->type);
        put16(out, 1);        // IN
        out.append(4, '\0');  // time to live 0: never kept
        put16(out, v6 ? 16 : 4);
        out.append(reinterpret_cast<const char*>(bytes), v6 ? 16 : 4);
    }
    return out;
}

}  // namespace davtest
