// The parallel port interface's numbers checked against an independent set of the DDK's headers:
// a file of static assertions made from this driver's values is compiled, syntax only, for
// 64-bit Windows against mingw-w64's ntddpar.h, ntddser.h and ddk/parallel.h.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "drivers/lpt/parallel_interface.h"

namespace {

constexpr char kMingwInclude[] = "/usr/share/mingw-w64/include";

class Assertions {
public:
    // Names the DDK headers may lack are checked only when defined there.
    void Value(const char* name, unsigned long value) {
        m_text << "#ifdef " << name << "\n_Static_assert(" << name << " == " << value << "UL, \""
               << name << "\");\n#endif\n";
    }
    void Type(const char* type, size_t size) {
        m_text << "_Static_assert(sizeof(" << type << ") == " << size << ", \"" << type << "\");\n";
    }
    void Field(const char* type, const char* field, size_t offset) {
        m_text << "_Static_assert(offsetof(" << type << ", " << field << ") == " << offset
               << ", \"" << type << "." << field << "\");\n";
    }
    std::string Text() const {
        return "#include <ddk/ntddk.h>\n#include <ntddpar.h>\n#include <ntddser.h>\n"
               "#include <ddk/parallel.h>\n#include <stddef.h>\n" +
               m_text.str();
    }

private:
    std::ostringstream m_text;
};

#define VALUE(name) a.Value(#name, name)
#define FIELD(type, field) a.Field(#type, #field, offsetof(type, field))

TEST(ParallelNumbersTest, AgreeWithTheDdkHeaders) {
    ASSERT_TRUE(std::filesystem::exists(std::string(kMingwInclude) + "/ntddpar.h"))
        << "mingw-w64-common is needed (scripts/install-deps)";
    Assertions a;
    VALUE(IOCTL_PAR_QUERY_INFORMATION);
    VALUE(IOCTL_PAR_SET_INFORMATION);
    VALUE(IOCTL_PAR_QUERY_DEVICE_ID);
    VALUE(IOCTL_PAR_QUERY_DEVICE_ID_SIZE);
    VALUE(IOCTL_IEEE1284_GET_MODE);
    VALUE(IOCTL_IEEE1284_NEGOTIATE);
    VALUE(IOCTL_PAR_GET_DEVICE_CAPS);
    VALUE(IOCTL_PAR_GET_DEFAULT_MODES);
    VALUE(IOCTL_PAR_PING);
    VALUE(IOCTL_PAR_QUERY_RAW_DEVICE_ID);
    VALUE(IOCTL_PAR_ECP_HOST_RECOVERY);
    VALUE(IOCTL_PAR_IS_PORT_FREE);
    VALUE(IOCTL_SERIAL_SET_TIMEOUTS);
    VALUE(IOCTL_SERIAL_GET_TIMEOUTS);
    VALUE(IOCTL_INTERNAL_PARALLEL_PORT_ALLOCATE);
    VALUE(IOCTL_INTERNAL_GET_PARALLEL_PORT_INFO);
    VALUE(IOCTL_INTERNAL_RELEASE_PARALLEL_PORT_INFO);
    VALUE(IOCTL_INTERNAL_PARALLEL_SET_CHIP_MODE);
    VALUE(IOCTL_INTERNAL_PARALLEL_CLEAR_CHIP_MODE);
    VALUE(IOCTL_INTERNAL_GET_PARALLEL_PNP_INFO);
    VALUE(IOCTL_INTERNAL_PARCLASS_DISCONNECT);
    VALUE(IOCTL_INTERNAL_PARALLEL_PORT_FREE);
    VALUE(PARALLEL_INIT);
    VALUE(PARALLEL_AUTOFEED);
    VALUE(PARALLEL_PAPER_EMPTY);
    VALUE(PARALLEL_OFF_LINE);
    VALUE(PARALLEL_POWER_OFF);
    VALUE(PARALLEL_NOT_CONNECTED);
    VALUE(PARALLEL_BUSY);
    VALUE(PARALLEL_SELECTED);
    VALUE(CENTRONICS);
    VALUE(IEEE_COMPATIBILITY);
    VALUE(NIBBLE);
    VALUE(CHANNEL_NIBBLE);
    VALUE(BYTE_BIDIR);
    VALUE(PPT_BYTE_PRESENT);
    VALUE(FILE_DEVICE_PARALLEL_PORT);
    VALUE(FILE_DEVICE_SERIAL_PORT);

    a.Type("PARCLASS_NEGOTIATION_MASK", sizeof(PARCLASS_NEGOTIATION_MASK));
    FIELD(PARCLASS_NEGOTIATION_MASK, usWriteMask);
    a.Type("SERIAL_TIMEOUTS", sizeof(SERIAL_TIMEOUTS));
    FIELD(SERIAL_TIMEOUTS, WriteTotalTimeoutConstant);
    a.Type("PARALLEL_PORT_INFORMATION", sizeof(PARALLEL_PORT_INFORMATION));
    FIELD(PARALLEL_PORT_INFORMATION, Controller);
    FIELD(PARALLEL_PORT_INFORMATION, SpanOfController);
    FIELD(PARALLEL_PORT_INFORMATION, TryAllocatePort);
    FIELD(PARALLEL_PORT_INFORMATION, FreePort);
    FIELD(PARALLEL_PORT_INFORMATION, QueryNumWaiters);
    FIELD(PARALLEL_PORT_INFORMATION, Context);
    a.Type("PARALLEL_PNP_INFORMATION", sizeof(PARALLEL_PNP_INFORMATION));
    FIELD(PARALLEL_PNP_INFORMATION, EcpController);
    FIELD(PARALLEL_PNP_INFORMATION, SpanOfEcpController);
    FIELD(PARALLEL_PNP_INFORMATION, PortNumber);
    FIELD(PARALLEL_PNP_INFORMATION, HardwareCapabilities);
    FIELD(PARALLEL_PNP_INFORMATION, TrySetChipMode);
    FIELD(PARALLEL_PNP_INFORMATION, ClearChipMode);
    FIELD(PARALLEL_PNP_INFORMATION, FifoDepth);
    FIELD(PARALLEL_PNP_INFORMATION, FifoWidth);
    FIELD(PARALLEL_PNP_INFORMATION, EppControllerPhysicalAddress);
    FIELD(PARALLEL_PNP_INFORMATION, SpanOfEppController);
    FIELD(PARALLEL_PNP_INFORMATION, Ieee1284_3DeviceCount);
    FIELD(PARALLEL_PNP_INFORMATION, TrySelectDevice);
    FIELD(PARALLEL_PNP_INFORMATION, DeselectDevice);
    FIELD(PARALLEL_PNP_INFORMATION, Context);
    FIELD(PARALLEL_PNP_INFORMATION, CurrentMode);
    FIELD(PARALLEL_PNP_INFORMATION, PortName);

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lpt_numbers_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path source = folder / "numbers.c";
    std::ofstream(source) << a.Text();
    const std::string command = std::string("clang -fsyntax-only -w --target=x86_64-w64-windows-gnu") +
                                " -I" + kMingwInclude + " -I" + kMingwInclude + "/ddk " +
                                source.string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char line[512];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    const int status = pclose(pipe);
    std::filesystem::remove_all(folder);
    EXPECT_EQ(status, 0) << output;
}

}  // namespace

#undef VALUE
#undef FIELD
