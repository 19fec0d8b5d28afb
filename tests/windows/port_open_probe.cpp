// Another program that opens a COM port: what a second copy of the tool would meet. Prints
// "abierto" when the port opened, else the error's text; exits 0 or 1 accordingly.
#include <cstdio>
#include <exception>

#include "rtu/win32_serial.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: port_open_probe COMn\n");
        return 2;
    }
    try {
        auto port = velmora::Win32SerialFacility().open(argv[1], 9600);
        std::printf("abierto\n");
        return 0;
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
        return 1;
    }
}
