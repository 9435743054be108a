/*
 * Hands the process arguments to the shell and returns its status.
 */
#include "app/desktop_app.hpp"

int main(int argc, char** argv) {
    return quorvel::run_desktop(argc, argv);
}
