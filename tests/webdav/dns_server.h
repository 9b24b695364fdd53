#pragma once
// A name server on 127.0.0.1:53 inside the tests' network namespace, answering A and AAAA questions from
// a table and counting them: a name can answer differently from one question to the next (a rebinding
// name), and a test can tell how often the program asked. Every other name does not exist (NXDOMAIN).
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace davtest {

class DnsServer {
public:
    enum Type { A = 1, AAAA = 28 };
    struct Record {
        std::string name;
        Type type;
        // The addresses of each answer in turn; the last answer repeats.
        std::vector<std::vector<std::string>> answers;
    };

    explicit DnsServer(std::vector<Record> records);
    ~DnsServer();
    DnsServer(const DnsServer&) = delete;
    DnsServer& operator=(const DnsServer&) = delete;

    // Questions asked so far for the name and type.
    int questions(const std::string& name, Type type);

private:
    void serve();
    std::string answer(const std::string& query);

    std::vector<Record> records_;
    std::mutex m_;
    std::map<std::pair<std::string, int>, int> asked_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace davtest

namespace davtest {
// The namespace's name server while the tests run (main.cpp).
extern DnsServer* name_server;
}  // namespace davtest
