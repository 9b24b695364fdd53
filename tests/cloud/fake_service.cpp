/*
 * Starts the loopback service script under Node for one test and lets the test drive it. The
 * constructor makes a temporary folder holding a test CA and draws a random signing secret. It
 * then forks the script with the CA's files, kAppKey and that secret, and reads the first line the
 * child prints, which is the JSON of its two ports. The service port is where connect_to and
 * child_environment send the service's host names. The control port takes plain-HTTP calls through
 * control(), and the public methods below wrap it. The destructor sends SIGTERM to the child,
 * reaps it, closes the child's stdin pipe and removes the folder.
 */
#include "fake_service.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace cloudtest {
namespace {

// Each byte becomes two lowercase hex digits, so 16 bytes give a 32-character text. Only the low 8
// bits of each random_device draw are kept.
std::string random_hex(std::size_t bytes) {
    std::random_device random;
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(random() & 0xff));
        out += two;
    }
    return out;
}

// libcurl write callback: appends size*count bytes to the std::string passed as WRITEDATA and
// returns that full count, because any shorter return makes libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

FakeService::FakeService() {
    // mkdtemp overwrites the trailing six X's in place, so the template must be a writable array
    // rather than a pointer to a literal.
    char tmpl[] = "/tmp/plenora-fake-service.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("no temporary folder");
    dir_ = tmpl;
    const std::string make_ca = std::string("sh ") + PLENORA_CLOUD_TEST_DIR "/make-test-ca.sh " + dir_;
    if (std::system(make_ca.c_str()) != 0) throw std::runtime_error("could not make the test CA");
    secret_ = random_hex(16);

    int out[2], in[2];
    // out carries the child's stdout back to this process, and in carries this process's writes to
    // the child's stdin.
    if (::pipe(out) != 0 || ::pipe(in) != 0) throw std::runtime_error("pipe");
    const std::string script = PLENORA_CLOUD_TEST_DIR "/fake_service.mjs";
    const std::string cert = dir_ + "/server.pem", key = dir_ + "/server.key";
    pid_ = ::fork();
    // The child points stdout and stdin at the pipes before execl. If exec fails it leaves with
    // status 127 through _exit, which skips the parent's atexit handlers and destructors.
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(in[0], 0);
        ::close(out[0]);
        ::close(in[1]);
        ::execl(PLENORA_NODE, "node", script.c_str(), "--cert", cert.c_str(), "--key", key.c_str(),
                "--app-key", kAppKey, "--secret", secret_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    stdin_fd_ = in[1];  // closing it ends the service, should this process die first
    // Reads one byte at a time up to the first newline, so nothing the child writes after the port
    // line is consumed. End of file before a newline leaves whatever was read.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // With exceptions off, text that is not JSON parses to a discarded value, which is not an
    // object. A failed start therefore reports the raw line instead of throwing a parse error.
    auto ports = Json::parse(line, nullptr, false);
    if (!ports.is_object()) throw std::runtime_error("the fake service did not start: " + line);
    // A missing key reads as null here, and get<int> then throws a JSON type error.
    service_port_ = ports["service"].get<int>();
    control_port_ = ports["control"].get<int>();
}

FakeService::~FakeService() {
    // SIGTERM and then waitpid, so the child is reaped before its folder is removed below.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
}

std::string FakeService::ca_file() const { return dir_ + "/ca.pem"; }

std::vector<std::string> FakeService::connect_to() const {
    const std::string port = std::to_string(service_port_);
    return {"api.plenora.test:443:127.0.0.1:" + port, "other.plenora.test:443:127.0.0.1:" + port};
}

std::vector<std::string> FakeService::child_environment() const {
    // Only the first routing entry, for api.plenora.test, is passed to a child.
    return {"PLENORA_TEST_CA_FILE=" + ca_file(), "PLENORA_TEST_CONNECT_TO=" + connect_to().front(),
            std::string("PLENORA_TEST_API_BASE_URL=") + kBaseUrl,
            std::string("PLENORA_TEST_API_KEY=") + kAppKey, "PLENORA_TEST_API_SECRET=" + secret_};
}

Json FakeService::control(const std::string& method, const std::string& path, const std::string& body) {
    CURL* curl = curl_easy_init();
    std::string reply;
    const std::string url = "http://127.0.0.1:" + std::to_string(control_port_) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // NOSIGNAL stops libcurl from using signals for its timeouts, which matters because tests call
    // this from several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    // The 60 s bound lies above the 30 s at most that wait_for may spend waiting on the service
    // side.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // Any method other than POST goes out as libcurl's default GET.
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        // Giving the size explicitly means libcurl does not look for a terminating NUL, and an
        // empty body still produces a POST.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    }
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("fake service control: ") + curl_easy_strerror(rc));
    // Unlike the start-up parse, this call throws on a reply that is not JSON.
    return Json::parse(reply);
}

void FakeService::script(const std::string& path, const Json& actions) {
    control("POST", "/script", Json{{"path", path}, {"actions", actions}}.dump());
}

std::vector<Json> FakeService::requests() { return control("GET", "/requests").get<std::vector<Json>>(); }

std::vector<Json> FakeService::wait_for(std::size_t count) {
    return control("GET", "/wait?count=" + std::to_string(count)).get<std::vector<Json>>();
}

void FakeService::release() { control("POST", "/release"); }

void FakeService::reset() { control("POST", "/reset"); }

// A request whose signed field is false is not judged. The result is false only when a signed
// request failed its check, so an empty log gives true.
bool FakeService::all_signed() {
    for (const auto& r : requests()) {
        if (r["signed"].get<bool>() && !r["signatureOk"].get<bool>()) return false;
    }
    return true;
}

}  // namespace cloudtest
