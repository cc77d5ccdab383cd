// client: fetches a URL through a web cache and copies the reply to standard
// output byte for byte, or measures the cache in ping mode.
#include "command.h"

int main(int argc, char **argv) {
    // The one place the process ends by itself: every path returns its
    // status, and returning from main ends the process as exit does.
    return run_command(argc, argv);
}
