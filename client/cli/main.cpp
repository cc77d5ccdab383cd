// client: fetches a URL through a web cache and copies the reply to standard
// output byte for byte, or measures the cache in ping mode.
#include <cstdlib>

#include "command.h"

int main(int argc, char **argv) {
    // The one place the process ends by itself: every path returns its status.
    std::exit(run_command(argc, argv));
}
