// The only file that includes the Win32 communications API: everything above it sees a
// SerialPort.
#include "rtu/win32_serial_port.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/os_error_text.hpp"

namespace velmora {

namespace {

// The same rates the termios port sets: the eight bus rates and the usual others.
constexpr int RATES[] = {50,   75,    110,   134,   150,    200,    300,    600,    1200,   1800,   2400,   4800,
                         9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 576000, 921600, 1000000};

// "\\.\COM10": COM1 to COM9 also open by their short name, from COM10 on only this way.
std::string device_path(const std::string& device) {
    if (device.rfind("\\\\", 0) == 0) return device;
    return "\\\\.\\" + device;
}

// The name of the object that marks `device` in use. Two programs writing on one bus would
// interleave their frames: like the advisory lock on Linux, it stays while the port is open.
// Windows' own drivers refuse a second open too, but not every driver or emulator does.
std::string lock_name(const std::string& device) {
    std::string base = device.rfind("\\\\.\\", 0) == 0 ? device.substr(4) : device;
    for (char& c : base) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (c == '\\') c = '_';
    }
    return "Local\\velmora-serial-" + base;
}

// 8E1, binary, no flow control of any kind. Parity is not checked on input (fParity off): a
// damaged byte keeps its place in the frame and the frame's CRC rejects it. fAbortOnError
// off, so a line error never stalls the reads that follow.
void make_8e1(DCB& dcb, int baud_rate) {
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = static_cast<DWORD>(baud_rate);
    dcb.ByteSize = 8;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
}

// A code that says the port's device has gone: the adapter was unplugged (its driver's own
// codes) or, under wine, the pseudo-terminal's far end was closed. On a handle that was open,
// "access denied" and "aborted" come only from a driver whose device has left.
bool device_gone(unsigned long code) {
    const int err = errno_for_win32_error(code);
    return err == EIO || err == ENODEV || code == ERROR_ACCESS_DENIED || code == ERROR_OPERATION_ABORTED;
}

// Applies `wanted` and checks what the port really took. A pseudo-terminal linked as a COM
// port under wine has no UART: the kernel drops even parity on it and refuses a change that
// only asked for parity, so the settings read back decide, parity left out, as on Linux.
// Returns 0 or the Windows code of the failure.
unsigned long apply_state(HANDLE handle, DCB wanted) {
    if (::SetCommState(handle, &wanted)) return 0;
    const DWORD set_error = ::GetLastError();
    DCB actual{};
    actual.DCBlength = sizeof actual;
    if (!::GetCommState(handle, &actual)) return set_error;
    const bool took = actual.BaudRate == wanted.BaudRate && actual.ByteSize == wanted.ByteSize &&
                      actual.StopBits == wanted.StopBits && !actual.fOutxCtsFlow && !actual.fOutxDsrFlow &&
                      !actual.fOutX && !actual.fInX && actual.fRtsControl != RTS_CONTROL_HANDSHAKE;
    return took ? 0 : set_error;
}

}  // namespace

bool Win32SerialPort::supports_rate(int baud_rate) {
    return std::find(std::begin(RATES), std::end(RATES), baud_rate) != std::end(RATES);
}

std::unique_ptr<Win32SerialPort> Win32SerialPort::open(const std::string& device, int baud_rate) {
    if (!supports_rate(baud_rate))
        throw SerialError("Velocidad no admitida por el puerto " + device + ": " + std::to_string(baud_rate));

    HANDLE handle = ::CreateFileA(device_path(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A COM port that another program holds answers "access denied" (or a sharing violation).
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
            throw SerialError("El puerto " + device + " esta en uso por otro programa: " + os_error_text(EAGAIN));
        throw SerialError("No se pudo abrir el puerto " + device + ": " + win32_error_text(error));
    }
    ::SetLastError(ERROR_SUCCESS);  // told apart from ERROR_ALREADY_EXISTS below
    HANDLE lock = ::CreateMutexA(nullptr, FALSE, lock_name(device).c_str());
    const DWORD lock_error = ::GetLastError();
    if (lock == nullptr || lock_error == ERROR_ALREADY_EXISTS) {
        if (lock != nullptr) ::CloseHandle(lock);
        ::CloseHandle(handle);
        if (lock == nullptr)
            throw SerialError("No se pudo abrir el puerto " + device + ": " + win32_error_text(lock_error));
        throw SerialError("El puerto " + device + " esta en uso por otro programa: " + os_error_text(EAGAIN));
    }
    auto close_both = [&] {
        ::CloseHandle(handle);
        ::CloseHandle(lock);
    };
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle, &dcb)) {
        const DWORD error = ::GetLastError();
        close_both();
        throw SerialError("El dispositivo " + device + " no es un puerto serie: " + win32_error_text(error));
    }
    make_8e1(dcb, baud_rate);
    // Reads return what arrived when the time-out ends or as soon as all bytes asked for are
    // there; a write that the line cannot take ends at its own time-out.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = static_cast<DWORD>(READ_TIMEOUT_S * 1000.0);
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = static_cast<DWORD>(WRITE_TIMEOUT_S * 1000.0);
    unsigned long error = apply_state(handle, dcb);
    if (error == 0 && !::SetCommTimeouts(handle, &timeouts)) error = ::GetLastError();
    if (error != 0) {
        close_both();
        throw SerialError("No se pudo configurar el puerto " + device + " a " + std::to_string(baud_rate) +
                          " baudios 8E1: " + win32_error_text(error));
    }
    return std::unique_ptr<Win32SerialPort>(new Win32SerialPort(device, handle, lock, baud_rate));
}

Win32SerialPort::Win32SerialPort(std::string device, void* handle, void* lock, int baud_rate)
    : device_(std::move(device)), handle_(handle), lock_(lock), baud_rate_(baud_rate) {}

Win32SerialPort::~Win32SerialPort() { close(); }

void Win32SerialPort::release() {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    if (lock_ != nullptr) ::CloseHandle(lock_);
    handle_ = nullptr;
    lock_ = nullptr;
}

void Win32SerialPort::close() {
    gone_error_ = 0;
    release();
}

void Win32SerialPort::require_open(const char* what) {
    if (handle_ == nullptr && gone_error_ != 0) fail(what, gone_error_);
    if (handle_ == nullptr) throw SerialError(std::string("El puerto ") + device_ + " esta cerrado (" + what + ")");
}

void Win32SerialPort::fail(const std::string& what, unsigned long error) {
    if (device_gone(error)) {
        // Nothing will ever come through this handle again. Closing it now frees the port and
        // lets the next job open the adapter afresh when it is back.
        release();
        gone_error_ = error;
        const int err = errno_for_win32_error(error);
        throw SerialDisconnectedError(
            "El puerto " + device_ + " ya no responde (" + what +
            "), dispositivo desconectado?: " + os_error_text(err == EIO || err == ENODEV ? err : EIO));
    }
    throw SerialError("Error en el puerto " + device_ + " (" + what + "): " + win32_error_text(error));
}

void Win32SerialPort::check_still_there(const char* what) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle_, &errors, &status)) fail(what, ::GetLastError());
}

std::size_t Win32SerialPort::in_waiting() {
    require_open("bytes en espera");
    DWORD errors = 0;
    COMSTAT status{};
    // Also clears a parity or framing error the driver holds, which would otherwise stop
    // further reads on some drivers.
    if (!::ClearCommError(handle_, &errors, &status)) fail("bytes en espera", ::GetLastError());
    return status.cbInQue;
}

std::vector<std::uint8_t> Win32SerialPort::read(std::size_t n) {
    require_open("lectura");
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(n, std::numeric_limits<DWORD>::max()));
    std::vector<std::uint8_t> out(wanted);
    if (wanted == 0) return out;
    DWORD got = 0;
    if (!::ReadFile(handle_, out.data(), wanted, &got, nullptr)) fail("lectura", ::GetLastError());
    // The read time-out ended it: a port whose device has gone also ends its reads that way.
    if (got < wanted) check_still_there("lectura");
    out.resize(got);
    return out;
}

void Win32SerialPort::write(std::span<const std::uint8_t> data) {
    require_open("escritura");
    std::size_t sent = 0;
    while (sent < data.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - sent, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(handle_, data.data() + sent, chunk, &written, nullptr)) fail("escritura", ::GetLastError());
        sent += written;
        if (written < chunk) {
            // The write time-out ended it.
            check_still_there("escritura");
            throw SerialError("Tiempo de escritura agotado en el puerto " + device_ + ": " + os_error_text(ETIMEDOUT));
        }
    }
}

void Win32SerialPort::drain() {
    require_open("vaciado");
    if (!::FlushFileBuffers(handle_)) fail("vaciado", ::GetLastError());
}

void Win32SerialPort::reset_input_buffer() {
    require_open("descarte de entrada");
    if (!::PurgeComm(handle_, PURGE_RXCLEAR)) fail("descarte de entrada", ::GetLastError());
}

void Win32SerialPort::reset_output_buffer() {
    require_open("descarte de salida");
    if (!::PurgeComm(handle_, PURGE_TXCLEAR)) fail("descarte de salida", ::GetLastError());
}

void Win32SerialPort::set_baudrate(int baud_rate) {
    require_open("cambio de velocidad");
    if (!supports_rate(baud_rate))
        throw SerialError("Velocidad no admitida por el puerto " + device_ + ": " + std::to_string(baud_rate));
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(handle_, &dcb)) fail("cambio de velocidad", ::GetLastError());
    make_8e1(dcb, baud_rate);
    if (const unsigned long error = apply_state(handle_, dcb); error != 0) fail("cambio de velocidad", error);
    baud_rate_ = baud_rate;
}

}  // namespace velmora
