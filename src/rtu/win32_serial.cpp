// The port list from the registry; the ports themselves are Win32SerialPort.
#include "rtu/win32_serial.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "rtu/system_serial.hpp"
#include "rtu/win32_serial_port.hpp"

namespace velmora {

namespace {

// Splits "HKEY_LOCAL_MACHINE\..." into its root and the path under it.
bool split_key(const std::string& key, HKEY& root, std::string& path) {
    // Only these two roots are recognised; a key under any other root yields an empty port list.
    static const std::pair<const char*, HKEY> ROOTS[] = {{"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE},
                                                         {"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER}};
    for (const auto& [prefix, handle] : ROOTS) {
        const std::string p = prefix;
        // rfind at position 0 is a prefix test. The trailing backslash keeps a longer root name
        // from matching, and it is not part of the returned path.
        if (key.rfind(p, 0) == 0) {
            root = handle;
            path = key.substr(p.size());
            return true;
        }
    }
    return false;
}

}  // namespace

Win32SerialFacility::Win32SerialFacility(std::string registry_key) : registry_key_(std::move(registry_key)) {}

std::vector<std::string> Win32SerialFacility::list_ports() {
    std::vector<std::string> ports;
    HKEY root{};
    std::string path;
    if (!split_key(registry_key_, root, path)) return ports;
    HKEY key{};
    // A missing or unreadable key gives an empty list, not an error.
    if (::RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return ports;
    // Each value is one port: its name is the driver's device ("\Device\Serial0"), its data
    // the COM name.
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD name_length = sizeof name;
        BYTE data[256];
        DWORD data_length = sizeof data - 1;
        DWORD type = 0;
        const LONG rc = ::RegEnumValueA(key, index, name, &name_length, nullptr, &type, data, &data_length);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // Values that fail to read, for instance ones too long for these buffers, or that are not
        // strings are skipped. Enumeration then goes on with the next index.
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        // The length can count the terminating null, so trailing nulls are trimmed below to keep
        // names comparable.
        std::string port(reinterpret_cast<const char*>(data), data_length);
        while (!port.empty() && port.back() == '\0') port.pop_back();
        if (!port.empty()) ports.push_back(port);
    }
    ::RegCloseKey(key);
    // Sorting before unique removes every duplicate COM name, not just adjacent ones, and gives
    // the list a stable order.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

std::unique_ptr<SerialPort> Win32SerialFacility::open(const std::string& device, int baud_rate) {
    return Win32SerialPort::open(device, baud_rate);
}

std::unique_ptr<SerialFacility> make_system_serial_facility() { return std::make_unique<Win32SerialFacility>(); }

}  // namespace velmora
