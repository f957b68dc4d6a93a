// qxmachine as people use it: what each command answers, in a fresh folder, a machine of one's
// own and with careless input. Each case runs the real tool in a process of its own.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int code = -1;
    std::string output; // both streams
};

ToolRun Tool(const std::string& arguments) {
    ToolRun r;
    FILE* p = popen((std::string(QX_MACHINE_TOOL) + " " + arguments + " 2>&1").c_str(), "r");
    if (!p)
        return r;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        r.output.append(buffer, n);
    const int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "qxcommands-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        machine_ = root_ + "/m";
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(machine_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(root_, ec);
    }
    ToolRun In(const std::string& arguments) {
        return Tool("--machine " + machine_ + " " + arguments);
    }
    void Ini(const std::string& text) {
        std::ofstream(machine_ + "/machine.ini", std::ios::trunc) << text;
    }
    std::string root_, machine_;
};

TEST_F(CommandsTest, ANewUsersCommandsAreAnsweredHonestly) {
    struct Step {
        const char* arguments;
        int code;
        const char* says;
    } steps[] = {
        // Careless input: the option or the folder named as what it is.
        {"--bogus show", 2, "unknown option '--bogus'"},
        {"show --bogus", 2, "show: unknown option '--bogus'"},
        {"plug now", 2, "plug: unexpected argument 'now'"},
        {"frobnicate", 2, "unknown command 'frobnicate'"},
        {"", 2, "usage: qxmachine"},
        {"start --seeded abc", 2, "--seeded wants a whole number (a seed), not 'abc'"},
        {"start --seeded -5", 2, "--seeded wants a whole number (a seed), not '-5'"},
        {"start --seeded 1x", 2, "--seeded wants a whole number (a seed), not '1x'"},
        {"start --deterministic --seeded 3", 2, "--deterministic or --seeded N, not both"},
        {"plug", 1, "is not a machine (it has no machine.ini)"},
        {"show", 1, "is not a machine"},
        // A machine of one's own.
        {"create", 0, "created"},
        {"unplug", 0, "adapter 1 is not plugged in; nothing to pull out"},
        {"plug", 1, "is not installed"},
        {"install", 0, "as Windows XP lays it out"},
        {"plug", 0, "adapter 1 plugged in (machine.ini: plugged = 1)"},
        {"plug", 0, "adapter 1 is plugged in already"},
        {"log", 0, "card: station firmware downloaded"},
        {"unplug", 0, "adapter 1 pulled out"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.arguments);
        const ToolRun r = In(s.arguments);
        EXPECT_EQ(r.code, s.code) << r.output;
        EXPECT_NE(r.output.find(s.says), std::string::npos) << r.output;
    }
    EXPECT_FALSE(fs::exists(machine_ + "/machine.ini.new"));
}

TEST_F(CommandsTest, SettingsThatCannotBeReadAreNamedWithTheirLines) {
    ASSERT_EQ(In("create").code, 0);
    ASSERT_EQ(In("install").code, 0);
    Ini("[windows]\nplatform = 3\nmajor = five\n[adapter]\nvid = 0x1FFFF\nmac = 02:00\n");
    ToolRun r = In("plug");
    EXPECT_EQ(r.code, 1);
    const size_t platform = r.output.find("machine.ini:2: platform is 1");
    const size_t major = r.output.find("machine.ini:3: major is a number, not 'five'");
    const size_t vid = r.output.find("machine.ini:5: vid is a 16-bit number");
    const size_t mac = r.output.find("machine.ini:6: mac is six hex bytes");
    EXPECT_NE(mac, std::string::npos) << r.output;
    EXPECT_TRUE(platform < major && major < vid && vid < mac) << r.output;

    // An air that cannot be read: every wrong line, and the adapter stays out.
    Ini("[adapter]\nplugged = 0\n[air]\nbss.1 = lab, 02:7a:66:00:00:01, 6, -50 dBm, 99\n"
        "bss.2 = hall, 02:7a:66:00:00:02, 16, 96, 27\nbss3 = x\n");
    r = In("plug");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("[air] bss.2: channel '16' is not 1-14"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("[air] bss3: not a station line"), std::string::npos) << r.output;
    std::ifstream in(machine_ + "/machine.ini");
    std::string ini{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(ini.find("plugged = 0"), std::string::npos) << "the setting is left as it was";

    // A registry file that cannot be read is the reason given.
    Ini("[adapter]\nplugged = 0\n");
    std::ofstream(machine_ + "/registry.reg", std::ios::trunc) << "not a registry file\n";
    r = In("plug");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.output.find("registry.reg"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not installed"), std::string::npos) << r.output;
}

// A command that would change the machine (or run a program in it) reads all of machine.ini
// first: every line it cannot read is named with its line number at once, whatever its kind,
// each once and in line order, among the lines nobody reads (named as warnings), and nothing
// is changed.
TEST_F(CommandsTest, EveryUnreadableLineStopsACommandBeforeItChangesAnything) {
    const std::string bad = "[windows]\n"
                            "major = five\n"
                            "[adapter]\n"
                            "plugged = 0\n"
                            "[air]\n"
                            "bss.1 = lab, 02:7a:66:00:00:01, 6, 300, 20\n"
                            "bss.2 = hall, 02:7a:66:00:00:02, 16, 96, 270\n"
                            "peer.1 = walker\n"
                            "a stray line\n"
                            "[adapter]\n"
                            "pluged = 1\n";
    const char* named[] = {
        "machine.ini:2: major is a number",
        "machine.ini:6: [air] bss.1: signal and noise are card levels",
        "machine.ini:7: [air] bss.2: channel '16' is not 1-14",
        "machine.ini:7: [air] bss.2: signal and noise are card levels",
        "machine.ini:8: [air] peer.1: expected name, mac, signal, noise",
        "machine.ini:9: expected key = value",
        "machine.ini:11: warning: unknown key 'pluged' in [adapter]",
    };
    auto namedOnceInOrder = [&named](const std::string& output) {
        size_t at = 0;
        for (const char* line : named) {
            const size_t found = output.find(line, at);
            EXPECT_NE(found, std::string::npos) << line << "\n" << output;
            if (found == std::string::npos)
                continue;
            EXPECT_EQ(output.find(line, found + 1), std::string::npos) << line << "\n" << output;
            at = found;
        }
    };
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    struct Case {
        const char* arguments;
        bool installedFirst;
    } cases[] = {{"install", false}, {"run qczeb51.exe R 2", true}, {"plug", true}, {"start", true},
                 {"demo", true},     {"demo --live", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove_all(machine_);
        ASSERT_EQ(In("create").code, 0);
        if (c.installedFirst) {
            ASSERT_EQ(In("install").code, 0);
        }
        Ini(bad);
        const std::string registry = read(machine_ + "/registry.reg");
        const size_t installed = std::distance(
            fs::directory_iterator(machine_ + "/Windows/System32"), fs::directory_iterator());
        const ToolRun r = In(c.arguments);
        EXPECT_EQ(r.code, 1) << r.output;
        namedOnceInOrder(r.output);
        EXPECT_NE(r.output.find("6 problem(s)"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("exit code"), std::string::npos) << "the program did not run";
        EXPECT_EQ(r.output.find("=="), std::string::npos) << "nothing of the demo was shown";
        EXPECT_FALSE(fs::exists(machine_ + "/machine.sock")) << "nor is such a machine served";
        EXPECT_EQ(read(machine_ + "/machine.ini"), bad);
        EXPECT_EQ(read(machine_ + "/registry.reg"), registry);
        EXPECT_EQ(std::distance(fs::directory_iterator(machine_ + "/Windows/System32"),
                                fs::directory_iterator()),
                  static_cast<long>(installed));
    }
}

// A section or key nobody reads is named with its line, and the command goes on.
TEST_F(CommandsTest, ALineNobodyReadsIsAWarningThatStopsNothing) {
    ASSERT_EQ(In("create").code, 0);
    ASSERT_EQ(In("install").code, 0);
    Ini("[windows]\nminor = 1\n[computer]\nnmae = LAB\n[adpter]\nplugged = 1\n");
    for (const char* command : {"install", "start"}) {
        SCOPED_TRACE(command);
        const ToolRun r = In(command);
        EXPECT_EQ(r.code, 0) << r.output;
        EXPECT_NE(r.output.find("machine.ini:4: warning: unknown key 'nmae' in [computer] (its "
                                "keys are name): the line is not read"),
                  std::string::npos)
            << r.output;
        EXPECT_NE(r.output.find("machine.ini:5: warning: unknown section [adpter]: its lines "
                                "are not read"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("problem"), std::string::npos) << r.output;
    }
    EXPECT_EQ(In("stop").code, 0);
}

// A registry file that cannot all be read: run and the demo refuse as plug does, and say why (not
// that the package is missing); each damage found is kept, a later one beside the earlier.
TEST_F(CommandsTest, ADamagedRegistryIsTheCauseNamedAndEachDamageIsKept) {
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(in), {}};
    };
    ASSERT_EQ(In("create").code, 0);
    ASSERT_EQ(In("install").code, 0);
    Ini("[adapter]\nplugged = 1\n");
    const std::string first = "not a registry file\r\n", second = "REGEDIT4\r\n[HKEY_BOGUS]\r\n";
    // An empty file, and one cut short inside a value, are damage too.
    const std::string empty,
        cut = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software]\r\n\"v\"=dword:00";
    const struct {
        const std::string& damage;
        const char* kept;
    } steps[] = {{first, "registry.reg.bad"},
                 {first, "registry.reg.bad"},
                 {second, "registry.reg.2.bad"},
                 {empty, "registry.reg.3.bad"},
                 {cut, "registry.reg.4.bad"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.kept);
        std::ofstream(machine_ + "/registry.reg", std::ios::binary | std::ios::trunc)
            << step.damage;
        for (const char* command : {"run qczeb51.exe R 2", "plug", "demo"}) {
            const ToolRun r = In(command);
            EXPECT_EQ(r.code, 1) << r.output;
            EXPECT_EQ(r.output.find("exit code"), std::string::npos) << r.output;
            EXPECT_EQ(r.output.find("not installed"), std::string::npos) << r.output;
            EXPECT_NE(
                r.output.find("the registry could not be read: see " + machine_ + "/" + step.kept),
                std::string::npos)
                << r.output;
        }
        EXPECT_EQ(read(machine_ + "/registry.reg"), step.damage) << "left for the person to mend";
    }
    EXPECT_EQ(read(machine_ + "/registry.reg.bad"), first);
    EXPECT_EQ(read(machine_ + "/registry.reg.2.bad"), second);
    EXPECT_EQ(read(machine_ + "/registry.reg.4.bad"), cut);
    EXPECT_FALSE(fs::exists(machine_ + "/registry.reg.5.bad"));
}

// An install or uninstall whose registry changes the file cannot take fails, and lets go of the
// machine as it ends: no lock is left for the next command to clear.
TEST_F(CommandsTest, AnInstallTheRegistryCannotTakeFailsAndLeavesNoLock) {
    ASSERT_EQ(In("create").code, 0);
    ASSERT_EQ(In("install").code, 0);
    fs::create_directory(machine_ + "/registry.reg.tmp"); // where the file's new copy goes
    for (const char* command : {"uninstall", "install"}) {
        SCOPED_TRACE(command);
        const ToolRun r = In(command);
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_FALSE(fs::exists(machine_ + "/machine.lock"));
        EXPECT_EQ(In("ps").output.find("cleared"), std::string::npos);
    }
}

// show and log only read: they work in a folder the user may not write to, and change nothing
// in it (which is what holds as root, who writes anywhere).
TEST_F(CommandsTest, ShowAndLogWorkInAReadOnlyMachine) {
    ASSERT_EQ(In("create").code, 0);
    ASSERT_EQ(In("install").code, 0);
    auto snapshot = [&] {
        std::string out;
        for (const auto& e : fs::recursive_directory_iterator(machine_)) {
            out += e.path().string();
            if (e.is_regular_file())
                out += " " + std::to_string(e.file_size()) + " " +
                       std::to_string(e.last_write_time().time_since_epoch().count());
            out += "\n";
        }
        return out;
    };
    const std::string before = snapshot();
    fs::permissions(machine_,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    ToolRun r = In("show");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("tray:"), std::string::npos) << r.output;
    r = In("log");
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("pnp: package installed"), std::string::npos) << r.output;
    EXPECT_EQ(snapshot(), before);
}

// The machine keeps its clock: the log's entries stay in order across processes, and each open
// and close is logged once.
TEST_F(CommandsTest, TheLogRunsOnOneClockAcrossProcesses) {
    ASSERT_EQ(In("create").code, 0);
    ASSERT_EQ(In("install").code, 0);
    ASSERT_EQ(In("plug").code, 0);
    ASSERT_EQ(In("unplug").code, 0);
    std::ifstream in(machine_ + "/log.txt");
    std::vector<std::string> stamps;
    int opens = 0, closes = 0;
    for (std::string line; std::getline(in, line);) {
        stamps.push_back(line.substr(0, 23));
        opens += line.find(" machine: opened ") != std::string::npos;
        closes += line.find(" machine: closed") != std::string::npos;
    }
    EXPECT_EQ(opens, 3);
    EXPECT_EQ(closes, 3);
    for (size_t i = 1; i < stamps.size(); ++i)
        EXPECT_LE(stamps[i - 1], stamps[i]) << "line " << i + 1;
}

} // namespace
