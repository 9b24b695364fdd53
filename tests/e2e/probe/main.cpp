// The program as the end-to-end tests run it: the real program (the same start-up, page and commands)
// with one plug-in more, the element probe, through which a test asks the page where an element is
// shown. Only this test build has the probe; the shipped program has no such channel.
#include "app/startup.h"
#include "probe/element_probe.h"

int main(int argc, char** argv) {
    std::vector<std::unique_ptr<shell::Plugin>> extra;
    extra.push_back(e2e::make_element_probe());
    app::run(argc, argv, std::move(extra));
}
