// The Win32 serial port under wine, against the virtual buses of velmora-cardsim running on
// Linux behind pseudo-terminals linked as COM ports (scripts/test-windows):
//   VELMORA_WIN_BUS_COM     cards 1, 2, 3, 4 at 9600; card 2 listens at 19200, card 4 is silent
//   VELMORA_WIN_NOISY_COM   cards 1, 2, 3 at 9600 behind an echoing adapter, 5 stray bytes
//                           before every reply; card 3 is silent
//   VELMORA_WIN_UNPLUG_COM  card 1 at 9600; writing a line to VELMORA_WIN_UNPLUG_FIFO stops
//                           that bus, which closes the pseudo-terminal's far end
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/hex.hpp"
#include "common/timing.hpp"
#include "rtu/bus.hpp"
#include "rtu/frames.hpp"
#include "rtu/reply_locator.hpp"
#include "rtu/win32_serial.hpp"
#include "rtu/win32_serial_port.hpp"
#include "support/error_text.hpp"
#include "windows/wine_environment.hpp"

namespace velmora {
namespace {

using testing::error_text;
using testing::wait_until;
using testing::wine_setting;
using Bytes = std::vector<std::uint8_t>;

std::unique_ptr<SerialPort> open_port(const char* setting, int rate = 9600) {
    return Win32SerialFacility().open(wine_setting(setting), rate);
}

TEST(Win32SerialPort, RelayWritesAndRegisterReadsAreConfirmedByTheCards) {
    auto port = open_port("VELMORA_WIN_BUS_COM");
    EXPECT_TRUE(port->is_open());
    EXPECT_EQ(port->name(), wine_setting("VELMORA_WIN_BUS_COM"));
    EXPECT_EQ(port->baudrate(), 9600);
    for (unsigned mask : {0x00u, 0xA5u, 0xFFu, 0x81u}) {
        write_relay_mask(*port, 1, mask);
        write_relay_mask(*port, 3, mask ^ 0xFFu);
    }
    EXPECT_EQ(read_holding_register(*port, 1, BAUD_RATE_REGISTER), *RS485_BAUD_CODE(9600));
    EXPECT_EQ(read_holding_register(*port, 3, BAUD_RATE_REGISTER), *RS485_BAUD_CODE(9600));
}

TEST(Win32SerialPort, EchoAndStrayBytesArePassedOverOnTheWayToTheReply) {
    auto port = open_port("VELMORA_WIN_NOISY_COM");
    for (int id : {1, 2}) {
        write_relay_mask(*port, id, 0x5A);
        EXPECT_EQ(read_holding_register(*port, id, BAUD_RATE_REGISTER), *RS485_BAUD_CODE(9600));
    }
}

TEST(Win32SerialPort, SilentCardTimesOutWithWhatTheLineCarriedInTheText) {
    auto quiet = open_port("VELMORA_WIN_BUS_COM");
    const double start = monotonic_s();
    EXPECT_EQ(error_text<TimeoutError>([&] { read_holding_register(*quiet, 4, BAUD_RATE_REGISTER); }),
              "Timeout sin respuesta FC03 valida del ID 4. Bytes recibidos: ninguno");
    EXPECT_GE(monotonic_s() - start, RESPONSE_TIMEOUT_S);
    EXPECT_EQ(error_text<TimeoutError>([&] { write_relay_mask(*quiet, 4, 0x01); }),
              "Timeout sin respuesta FC15 valida. Bytes recibidos: ninguno");
    quiet->close();

    // Behind the echoing adapter the request itself is all that comes back.
    auto noisy = open_port("VELMORA_WIN_NOISY_COM");
    EXPECT_EQ(error_text<TimeoutError>([&] { read_holding_register(*noisy, 3, BAUD_RATE_REGISTER); }),
              "Timeout sin respuesta FC03 valida del ID 3. Bytes recibidos: 03 03 00 08 00 01 04 2A");
}

TEST(Win32SerialPort, RateSwitchReachesTheLine) {
    auto port = open_port("VELMORA_WIN_BUS_COM");
    // Card 2 listens at 19200 only: at 9600 it hears nothing, at 19200 only it answers.
    EXPECT_THROW(read_holding_register(*port, 2, BAUD_RATE_REGISTER), TimeoutError);
    std::vector<double> waits;
    set_serial_baud(*port, 19200, [&](double s) { waits.push_back(s); });
    EXPECT_EQ(waits, std::vector<double>{BAUD_SWITCH_WAIT_S});
    EXPECT_EQ(port->baudrate(), 19200);
    EXPECT_EQ(read_holding_register(*port, 2, BAUD_RATE_REGISTER), *RS485_BAUD_CODE(19200));
    EXPECT_THROW(read_holding_register(*port, 1, BAUD_RATE_REGISTER), TimeoutError);
    set_serial_baud(*port, 9600, [](double) {});
    EXPECT_EQ(read_holding_register(*port, 1, BAUD_RATE_REGISTER), *RS485_BAUD_CODE(9600));

    // Every bus rate is taken; a rate outside the table changes nothing.
    for (int rate : RS485_BAUD_RATES) {
        port->set_baudrate(rate);
        EXPECT_EQ(port->baudrate(), rate);
    }
    EXPECT_EQ(error_text<SerialError>([&] { port->set_baudrate(12345); }),
              "Velocidad no admitida por el puerto " + port->name() + ": 12345");
    EXPECT_EQ(port->baudrate(), 115200);
}

TEST(Win32SerialPort, WaitingBytesAreCountedReadWithinTheTimeOutAndDiscarded) {
    auto port = open_port("VELMORA_WIN_BUS_COM");
    const Bytes request = add_crc(Bytes{0x01, 0x03, 0x00, 0x08, 0x00, 0x01});
    const std::size_t reply_size = 7;  // id, code, count, two data bytes, CRC

    port->write(request);
    port->drain();
    ASSERT_TRUE(wait_until([&] { return port->in_waiting() == reply_size; }, 5.0));
    // More asked for than waits: the read returns what came once its time-out has passed.
    const double start = monotonic_s();
    const Bytes reply = port->read(reply_size + 10);
    EXPECT_GE(monotonic_s() - start, Win32SerialPort::READ_TIMEOUT_S - 0.005);
    ASSERT_EQ(reply.size(), reply_size);
    EXPECT_EQ(byte_dump(Bytes(reply.begin(), reply.begin() + 3)), "01 03 02");
    EXPECT_EQ(port->in_waiting(), 0U);
    EXPECT_TRUE(port->read(0).empty());

    port->write(request);
    port->drain();
    ASSERT_TRUE(wait_until([&] { return port->in_waiting() == reply_size; }, 5.0));
    port->reset_input_buffer();
    port->reset_output_buffer();
    EXPECT_EQ(port->in_waiting(), 0U);
    EXPECT_TRUE(port->read(1).empty());
}

TEST(Win32SerialPort, SecondOpenOfAPortInUseIsRefusedUntilTheFirstCloses) {
    const std::string name = wine_setting("VELMORA_WIN_BUS_COM");
    auto first = Win32SerialFacility().open(name, 9600);
    EXPECT_EQ(error_text<SerialError>([&] { Win32SerialFacility().open(name, 9600); }),
              "El puerto " + name + " esta en uso por otro programa: Recurso ocupado por ahora");
    // Refused before anything reached the line: the first holder still works.
    EXPECT_EQ(read_holding_register(*first, 1, BAUD_RATE_REGISTER), *RS485_BAUD_CODE(9600));
    first->close();
    EXPECT_FALSE(first->is_open());
    EXPECT_EQ(error_text<SerialError>([&] { first->in_waiting(); }),
              "El puerto " + name + " esta cerrado (bytes en espera)");
    auto second = Win32SerialFacility().open(name, 9600);
    EXPECT_EQ(read_holding_register(*second, 1, BAUD_RATE_REGISTER), *RS485_BAUD_CODE(9600));
}

// Runs port_open_probe.exe (built beside this program) on `port` and returns what it printed.
std::string probe_open_from_another_program(const std::string& port) {
    char own_path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, own_path, MAX_PATH);
    std::string probe(own_path, length);
    probe = probe.substr(0, probe.find_last_of('\\') + 1) + "port_open_probe.exe";

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) return "(no pipe)";
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::string command = "\"" + probe + "\" " + port;
    const BOOL started =
        ::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(write_end);
    if (!started) {
        ::CloseHandle(read_end);
        return "(not started: " + std::to_string(::GetLastError()) + ")";
    }
    // Read until the probe ends and its end of the pipe closes.
    std::string output;
    char buffer[256];
    DWORD got = 0;
    while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    ::CloseHandle(read_end);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output;
}

TEST(Win32SerialPort, AnotherProgramMeetsTheSameInUseTextWhileThePortIsHeld) {
    const std::string name = wine_setting("VELMORA_WIN_BUS_COM");
    {
        auto held = Win32SerialFacility().open(name, 9600);
        EXPECT_EQ(probe_open_from_another_program(name),
                  "El puerto " + name + " esta en uso por otro programa: Recurso ocupado por ahora");
    }
    EXPECT_EQ(probe_open_from_another_program(name), "abierto");
}

TEST(Win32SerialPort, MissingPortAndUnsupportedRateAreSerialErrorsNamingThePort) {
    EXPECT_EQ(error_text<SerialError>([&] { Win32SerialFacility().open("COM199", 9600); }),
              "No se pudo abrir el puerto COM199: No existe el archivo o dispositivo");
    EXPECT_EQ(error_text<SerialError>([&] { open_port("VELMORA_WIN_BUS_COM", 12345); }),
              "Velocidad no admitida por el puerto " + wine_setting("VELMORA_WIN_BUS_COM") + ": 12345");
    // The port refused for its rate was never held.
    EXPECT_NO_THROW(open_port("VELMORA_WIN_BUS_COM"));
}

// Runs last in this program (gtest keeps the order of the file): it stops a bus for good.
TEST(Win32SerialPort, UnpluggedAdapterIsADisconnectionNeverASilentCard) {
    const std::string name = wine_setting("VELMORA_WIN_UNPLUG_COM");
    auto port = Win32SerialFacility().open(name, 9600);
    write_relay_mask(*port, 1, 0x0F);

    // Pull the plug: the runner stops the bus when a line reaches its pipe.
    HANDLE pipe = ::CreateFileA(wine_setting("VELMORA_WIN_UNPLUG_FIFO").c_str(), GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(pipe, "unplug\n", 7, &written, nullptr));
    ::CloseHandle(pipe);

    const std::string gone =
        "El puerto " + name + " ya no responde (bytes en espera), dispositivo desconectado?: Error de entrada/salida";
    std::string seen;
    ASSERT_TRUE(wait_until(
        [&] {
            seen = error_text<SerialDisconnectedError>([&] { port->in_waiting(); });
            return seen != "(no error)";
        },
        10.0));
    EXPECT_EQ(seen, gone);
    // The handle is let go at once; every later call says the same, the locator included.
    EXPECT_FALSE(port->is_open());
    EXPECT_THROW(read_holding_register(*port, 1, BAUD_RATE_REGISTER), SerialDisconnectedError);
    EXPECT_THROW(port->write(Bytes{0x01}), SerialDisconnectedError);
    port->close();
    EXPECT_EQ(error_text<SerialError>([&] { port->in_waiting(); }),
              "El puerto " + name + " esta cerrado (bytes en espera)");
}

// The list comes from a registry key: the test writes its own into the wine prefix.
TEST(Win32SerialFacility, ListsTheComNamesOfTheKeySortedAsTexts) {
    const char* key_path = "Software\\Velmora\\TestSerialComm";
    ::RegDeleteKeyA(HKEY_CURRENT_USER, key_path);
    EXPECT_TRUE(Win32SerialFacility("HKEY_CURRENT_USER\\Software\\Velmora\\TestSerialComm").list_ports().empty());

    HKEY key{};
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::pair<const char*, const char*> values[] = {
        {"\\Device\\Serial0", "COM4"}, {"\\Device\\VCP0", "COM10"}, {"\\Device\\Serial1", "COM3"}};
    for (const auto& [device, com] : values)
        ASSERT_EQ(::RegSetValueExA(key, device, 0, REG_SZ, reinterpret_cast<const BYTE*>(com),
                                   static_cast<DWORD>(std::strlen(com) + 1)),
                  ERROR_SUCCESS);
    // Not a port name: a number where a text belongs.
    const DWORD number = 7;
    ASSERT_EQ(
        ::RegSetValueExA(key, "\\Device\\Odd", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number),
        ERROR_SUCCESS);
    ::RegCloseKey(key);

    EXPECT_EQ(Win32SerialFacility("HKEY_CURRENT_USER\\Software\\Velmora\\TestSerialComm").list_ports(),
              (std::vector<std::string>{"COM10", "COM3", "COM4"}));
    ::RegDeleteKeyA(HKEY_CURRENT_USER, key_path);
    EXPECT_TRUE(Win32SerialFacility("HKEY_CURRENT_USER\\Nowhere\\At\\All").list_ports().empty());
    EXPECT_TRUE(Win32SerialFacility("NOT_A_ROOT\\X").list_ports().empty());
}

TEST(Win32SerialFacility, DefaultListIsTheSystemsSerialCommKey) {
    HKEY key{};
    ASSERT_EQ(::RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr, REG_OPTION_VOLATILE,
                                KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char com[] = "COM42";
    ASSERT_EQ(::RegSetValueExA(key, "\\Device\\VelmoraTest", 0, REG_SZ, reinterpret_cast<const BYTE*>(com), sizeof com),
              ERROR_SUCCESS);
    const std::vector<std::string> ports = Win32SerialFacility().list_ports();
    ::RegDeleteValueA(key, "\\Device\\VelmoraTest");
    ::RegCloseKey(key);
    EXPECT_NE(std::find(ports.begin(), ports.end(), "COM42"), ports.end());
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
    const std::vector<std::string> after = Win32SerialFacility().list_ports();
    EXPECT_EQ(std::find(after.begin(), after.end(), "COM42"), after.end());
}

}  // namespace
}  // namespace velmora
