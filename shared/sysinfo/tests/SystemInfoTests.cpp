/*
 * Checks the machine facts against a temporary folder laid out like sysfs, DMI and os-release,
 * with a substituted uname, so the results do not depend on the host. The fixture builds a typical
 * machine, and the tests add, remove or rewrite files before asking a new reader. The extension
 * parser is fed literal listings, and a last test runs the process-wide functions on the real
 * machine, checking only what holds on any host.
 */
#include <gtest/gtest.h>

#include "shared/sysinfo/SystemInfo.h"
#include "testsupport/TempDir.h"

namespace tessiva {
namespace {

namespace fs = std::filesystem;

// Values end in a newline, as they do in sysfs, so trimming is exercised too. The "device" folder
// alone makes an interface physical to the reader.
void addInterface(const testing::TempDir& root, const std::string& name, int index, int type, bool physical,
                  const std::string& address) {
    const std::string dir = "sys/class/net/" + name + "/";
    root.write(dir + "ifindex", std::to_string(index) + "\n");
    root.write(dir + "type", std::to_string(type) + "\n");
    root.write(dir + "address", address + "\n");
    if (physical) fs::create_directories(root / (dir + "device"));
}

class SystemInfoFixture : public ::testing::Test {
protected:
    // Two decoys have lower indexes than the real cards: "lo" fails on both type and device,
    // "docker0" only on the missing device. The card with index 7 is added before the one with
    // index 4, and its address is in upper case.
    void SetUp() override {
        addInterface(root_, "lo", 1, 772, false, "00:00:00:00:00:00");
        addInterface(root_, "docker0", 2, 1, false, "02:42:ac:11:00:01");  // virtual bridge
        addInterface(root_, "enp5s0", 7, 1, true, "AA:BB:CC:DD:EE:07");
        addInterface(root_, "enp3s0", 4, 1, true, "3c:7c:3f:1e:22:04");
        root_.write("sys/class/dmi/id/product_serial", "PF2ABC12\n");
        root_.write("sys/class/dmi/id/product_name", "ThinkPad X1 Carbon Gen 11\n");
        root_.write("etc/os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    }
    SystemInfoReader reader(const std::string& machine = "x86_64") const {
        // The lambda copies the machine name because the returned reader outlives this call's
        // argument.
        return SystemInfoReader(root_.path(), [machine] { return UnameFacts{machine, "6.1.0-18-amd64"}; });
    }
    testing::TempDir root_;
};

TEST_F(SystemInfoFixture, PrimaryMacIsThePhysicalEthernetWithTheLowestIndex) {
    EXPECT_EQ(reader().macAddress(), "3c7c3f1e2204");
}

TEST_F(SystemInfoFixture, WirelessCountsOnlyWithoutAWiredInterface) {
    // Index 3 is below the wired cards' 4 and 7, so the first expectation holds only if wired
    // ranks before index.
    addInterface(root_, "wlp0s20f3", 3, 1, true, "a4:c3:f0:00:00:03");
    fs::create_directories(root_ / "sys/class/net/wlp0s20f3/wireless");
    EXPECT_EQ(reader().macAddress(), "3c7c3f1e2204");
    fs::remove_all(root_ / "sys/class/net/enp5s0");
    fs::remove_all(root_ / "sys/class/net/enp3s0");
    EXPECT_EQ(reader().macAddress(), "a4c3f0000003");
}

// "lo" and "docker0" are still there, so this shows that they are rejected and not merely
// outranked.
TEST_F(SystemInfoFixture, NoPhysicalEthernetGivesNoMac) {
    fs::remove_all(root_ / "sys/class/net/enp5s0");
    fs::remove_all(root_ / "sys/class/net/enp3s0");
    EXPECT_EQ(reader().macAddress(), std::nullopt);
}

TEST_F(SystemInfoFixture, SerialModelAndVersionComeFromDmiAndOsRelease) {
    EXPECT_EQ(reader().serialNumber(), "PF2ABC12");
    EXPECT_EQ(reader().hardwareModel(), "ThinkPad X1 Carbon Gen 11");
    EXPECT_EQ(reader().osVersion(), "12.0.0");
    // osVersion reads the file on each call, so a rewrite takes effect at once. "04" is read as a
    // number, hence 22.4.0.
    root_.write("etc/os-release", "VERSION_ID=22.04\n");
    EXPECT_EQ(reader().osVersion(), "22.4.0");
    root_.write("etc/os-release", "PRETTY_NAME=sid\n");
    EXPECT_EQ(reader().osVersion(), "6.1.0");  // no distribution version: the kernel's
}

TEST_F(SystemInfoFixture, MissingFactsFallBack) {
    testing::TempDir empty;
    // With an empty root and an empty kernel release, neither version source has a leading digit,
    // which leaves "0.0.0".
    SystemInfoReader bare(empty.path(), [] { return UnameFacts{"riscv64", ""}; });
    EXPECT_EQ(bare.serialNumber(), "NOSERIALNUMBER");
    EXPECT_EQ(bare.hardwareModel(), "unknown");
    EXPECT_EQ(bare.cpuType(), CPUType::unknown);
    EXPECT_EQ(bare.macAddress(), std::nullopt);
    EXPECT_EQ(bare.osVersion(), "0.0.0");
}

TEST_F(SystemInfoFixture, ProcessorTypes) {
    EXPECT_EQ(reader("x86_64").cpuType(), CPUType::x86_64);
    EXPECT_EQ(reader("aarch64").cpuType(), CPUType::arm64);
    EXPECT_EQ(cpuTypeFromRawValue("arm64"), CPUType::arm64);
    // The match is case-sensitive.
    EXPECT_EQ(cpuTypeFromRawValue("ARM64"), std::nullopt);
}

TEST(SystemExtensions, ListIsEmptyHere) { EXPECT_TRUE(SystemInfo::getActiveSystemExtensions().empty()); }

// The first two lines have no tabs and are passed over, the third is taken as titles. Of the rest,
// the second extension has an empty first column and so is disabled, the third has an empty active
// column and is left out, and the last line has too few columns.
TEST(SystemExtensions, ParsesOnlySixColumnLinesAfterTheTitles) {
    const std::string output =
        "2 extension(s)\n"
        "--- com.apple.system_extension.network_extension\n"
        "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
        "*\t*\tZX9R4KDLQW\tcom.brakvel.safari.Brakvel.urlfilter (3.0/300)\tFilter\t[activated enabled]\n"
        "\t*\tOTHERTEAM1\tcom.other.ext (1.0/1) (beta)\tOther\t[activated disabled]\n"
        "*\t\tZX9R4KDLQW\tcom.inactive\tInactive\t[terminated]\n"
        "too\tfew\tcolumns\n";
    EXPECT_EQ(SystemInfo::parseSystemExtensions(output),
              (std::vector<SystemExtensionInfo>{{"com.brakvel.safari.Brakvel.urlfilter", "ZX9R4KDLQW", true},
                                                {"com.other.ext", "OTHERTEAM1", false}}));
}

TEST(SystemExtensions, FirstSixColumnLineIsAlwaysTheTitles) {
    // A single six-column line is consumed as titles even if it looks like an entry. In the next
    // check "free text" does not count as titles, so the "b" line is consumed and only "b2"
    // remains.
    EXPECT_TRUE(SystemInfo::parseSystemExtensions("*\t*\tT\tb\tn\ts\n").empty());
    EXPECT_EQ(SystemInfo::parseSystemExtensions("free text\n*\t*\tT\tb\tn\ts\n*\t*\tT2\tb2 (1)\tn\ts\n"),
              (std::vector<SystemExtensionInfo>{{"b2", "T2", true}}));
}

TEST(SystemInfoOfThisMachine, OnceComputedFactsAreStable) {
    // Comparing addresses shows that both calls return the same stored object, whether or not this
    // host has a MAC address.
    EXPECT_EQ(&SystemInfo::mac(), &SystemInfo::mac());
    EXPECT_FALSE(SystemInfo::serialNumber().empty());
    EXPECT_NE(SystemInfo::getOSVersion(), "");
}

}  // namespace
}  // namespace tessiva
