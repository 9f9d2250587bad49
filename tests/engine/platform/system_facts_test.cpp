/*
 * Checks collectSystem, which gathers facts about a Linux machine into an ordered JSON object, and
 * chipLabel, which picks a short name from such an object. The files are read below a root folder
 * passed in, so a test can lay out a small proc and sys tree in a scratch folder and get the same
 * answer on any host. A fact whose file is absent or unusable is left out of the object, so most
 * checks compare the exact list of keys or ask whether one key exists.
 */
#include "engine/platform/system_facts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/engine_test_util.h"

namespace {

namespace fs = std::filesystem;
using kstest::ScratchDir;
using kstest::writeFile;

// Made by tests/fixtures/make_sysroot.py.
const std::string kFixtureRoot = std::string(KS_SOURCE_DIR) + "/tests/fixtures/sysroot/laptop";

// The keys come back in the object's own order, so comparing this list checks order as well as
// presence.
std::vector<std::string> keys(const ks::Json& j) { return j.asObject().keys(); }

// The three files every Linux machine has; the rest is added per case.
void baseFiles(const ScratchDir& root) {
  // These texts are defaults: a case that brings its own version of one of the files writes over
  // it afterwards.
  writeFile(root / "proc/sys/kernel/osrelease", "6.1.0\n");
  writeFile(root / "proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU\n");
  writeFile(root / "proc/meminfo", "MemTotal:        8000000 kB\n");
}

TEST(SystemFacts, FixtureLaptopGivesEveryKeyInOrder) {
  // The second accelerator shows that a missing driver gives null inside its entry, while a
  // missing top-level fact loses its key altogether.
  ks::Json facts = ks::collectSystem(kFixtureRoot);
  // ram_gb: python3 -c "print(round(16315776/1024/1024, 1))" -> 15.6
  EXPECT_EQ(facts.dump(),
            "{\"os\":\"Linux\",\"arch\":\"x86_64\",\"python\":null,\"os_version\":\"6.1.0-18-amd64\","
            "\"cpu\":\"AMD Ryzen AI 9 HX 370 w/ Radeon 890M\",\"device_model\":\"Framework Laptop 13\","
            "\"ram_gb\":15.6,\"cpu_cores\":12,"
            "\"npu\":[{\"name\":\"accel0\",\"vendor\":null,\"driver_version\":\"amdxdna\"},"
            "{\"name\":\"accel10\",\"vendor\":null,\"driver_version\":null}],"
            "\"on_ac_power\":true}");
}

TEST(SystemFacts, AMachineWithoutOptionalFilesHasExactlyTheBaseKeys) {
  ScratchDir root;
  baseFiles(root);
  ks::Json facts = ks::collectSystem(root.path().string());
  EXPECT_EQ(keys(facts), (std::vector<std::string>{"os", "arch", "python", "os_version", "cpu", "ram_gb",
                                                   "cpu_cores"}));
  // Without the online list the processor count comes from the system.
  EXPECT_EQ(facts.at("cpu_cores").asInt(), sysconf(_SC_NPROCESSORS_ONLN));
  EXPECT_EQ(facts.at("ram_gb").asDouble(), 7.6);  // round(8000000/1024/1024, 1)
}

TEST(SystemFacts, EmptyRootKeepsTheAlwaysPresentKeys) {
  ScratchDir root;
  // Version, CPU name and memory vanish with their files. The core count stays, because it falls
  // back to asking the system.
  EXPECT_EQ(keys(ks::collectSystem(root.path().string())),
            (std::vector<std::string>{"os", "arch", "python", "cpu_cores"}));
}

TEST(SystemFacts, FileReadingRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* key;
    std::optional<std::string> want;  // compact JSON of the value; nullopt: key absent
  };
  // Worked numbers: 1310720 kB is exactly 1.25 GiB and 1835008 kB exactly 1.75, so rounding to
  // even gives 1.2 and 1.8. The online list "0-3,6,8-9" is 4 + 1 + 2 = 7 cores. For mains power,
  // AC is asked before ACAD and ACAD before ADP1, and the first one present decides even when it
  // reads 0.
  const std::vector<Case> cases = {
      {"cpu name in other case keeps its colons", {{"proc/cpuinfo", "MODEL NAME\t:  Foo: Bar  \n"}}, "cpu",
       "\"Foo: Bar\""},
      {"hardware line", {{"proc/cpuinfo", "processor : 0\nHardware\t: Qualcomm SM8750\n"}}, "cpu",
       "\"Qualcomm SM8750\""},
      {"first matching line wins", {{"proc/cpuinfo", "model name : A\nmodel name : B\n"}}, "cpu", "\"A\""},
      {"no name line", {{"proc/cpuinfo", "processor : 0\n"}}, "cpu", std::nullopt},
      {"cpuinfo not UTF-8", {{"proc/cpuinfo", "model name : \xff\n"}}, "cpu", std::nullopt},
      {"device model NULs and newline", {{"proc/device-tree/model", "Pi 5 \0\0\n"}}, "device_model", "\"Pi 5\""},
      {"device model only NULs", {{"proc/device-tree/model", std::string("\0\0\0", 3)}}, "device_model", "\"\""},
      {"device model tab kept", {{"proc/device-tree/model", "\tX\t"}}, "device_model", "\"\\tX\\t\""},
      {"meminfo without number", {{"proc/meminfo", "MemTotal: lots\n"}}, "ram_gb", std::nullopt},
      {"meminfo one part", {{"proc/meminfo", "MemTotal:\n"}}, "ram_gb", std::nullopt},
      // python3 -c "print(round(15*1024*1024/1024/1024, 1))" -> 15.0
      {"meminfo whole GiB", {{"proc/meminfo", "MemTotal: 15728640 kB\n"}}, "ram_gb", "15.0"},
      // Exact ties round to even: python3 -c "print(round(1310720/1024/1024, 1), round(1835008/1024/1024, 1))"
      // -> 1.2 1.8
      {"meminfo tie down", {{"proc/meminfo", "MemTotal: 1310720 kB\n"}}, "ram_gb", "1.2"},
      {"meminfo tie up", {{"proc/meminfo", "MemTotal: 1835008 kB\n"}}, "ram_gb", "1.8"},
      {"AC decides", {{"sys/class/power_supply/AC/online", "1\n"}, {"sys/class/power_supply/ACAD/online", "0\n"}},
       "on_ac_power", "true"},
      {"ACAD reads 0", {{"sys/class/power_supply/ACAD/online", "0\n"}, {"sys/class/power_supply/ADP1/online", "1"}},
       "on_ac_power", "false"},
      {"ADP1 last", {{"sys/class/power_supply/ADP1/online", " 1 "}}, "on_ac_power", "true"},
      {"other supply ignored", {{"sys/class/power_supply/BAT0/online", "1"}}, "on_ac_power", std::nullopt},
      {"online list", {{"sys/devices/system/cpu/online", "0-3,6,8-9\n"}}, "cpu_cores", "7"},
      {"empty accel folder", {}, "npu", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir root;
    baseFiles(root);
    for (const auto& [rel, text] : c.files) writeFile(root / rel, text);
    // The file list can only describe files, so the empty folder is made here. The case is
    // recognised by its name, and renaming it means changing this text too.
    if (std::string(c.name) == "empty accel folder") {
      fs::create_directories(root / "sys/class/accel");
    }
    ks::Json facts = ks::collectSystem(root.path().string());
    // find gives null for an absent key, which keeps "no such fact" apart from a fact whose value
    // is JSON null.
    const ks::Json* v = facts.find(c.key);
    if (!c.want) {
      EXPECT_EQ(v, nullptr) << facts.dump();
    } else {
      // Has to be an ASSERT, since v is dereferenced next; a failure here ends the whole test and
      // skips the remaining cases.
      ASSERT_NE(v, nullptr) << facts.dump();
      EXPECT_EQ(v->dump(), *c.want);
    }
  }
}

TEST(SystemFacts, AcceleratorEntriesAreSortedByName) {
  ScratchDir root;
  baseFiles(root);
  // Created out of order, and a directory listing has no promised order either, so the sorted
  // result must come from the code.
  for (const char* name : {"accel2", "accel10", "Accel9", "accel0"}) fs::create_directories(root / "sys/class/accel" / name);
  ks::Json facts = ks::collectSystem(root.path().string());
  std::vector<std::string> names;
  for (const auto& e : facts.at("npu").asArray()) {
    names.push_back(e.at("name").asString());
    EXPECT_TRUE(e.at("vendor").isNull());
    EXPECT_TRUE(e.at("driver_version").isNull());
    EXPECT_EQ(e.asObject().keys(), (std::vector<std::string>{"name", "vendor", "driver_version"}));
  }
  // The order is by character and not by number: 'A' comes before 'a', and "accel10" before
  // "accel2" because '1' is less than '2'.
  EXPECT_EQ(names, (std::vector<std::string>{"Accel9", "accel0", "accel10", "accel2"}));
}

TEST(SystemFacts, GatheredFactsReplaceTheLinuxOnes) {
  // The null for ram_gb removes that key instead of printing null. The fixture's device model,
  // accelerators and power state do not show up either, so gathered facts replace those read from
  // files and are not merged with them.
  ks::JsonObject gathered{{"cpu", "Elsewhere"}, {"ram_gb", nullptr}, {"cpu_cores", 4}};
  EXPECT_EQ(ks::collectSystem(kFixtureRoot, &gathered).dump(),
            "{\"os\":\"Linux\",\"arch\":\"x86_64\",\"python\":null,\"cpu\":\"Elsewhere\",\"cpu_cores\":4}");
}

TEST(SystemFacts, ChipLabel) {
  using ks::Json;
  // The first fact present wins: CPU name, then device model, then architecture. The operating
  // system is never used as a label, and an empty object gives "Unknown".
  EXPECT_EQ(ks::chipLabel(Json::object({{"cpu", "C"}, {"device_model", "D"}, {"arch", "x86_64"}})), "C");
  EXPECT_EQ(ks::chipLabel(Json::object({{"device_model", "D"}, {"arch", "x86_64"}})), "D");
  EXPECT_EQ(ks::chipLabel(Json::object({{"os", "Linux"}, {"arch", "x86_64"}})), "x86_64");
  EXPECT_EQ(ks::chipLabel(Json::object()), "Unknown");
  EXPECT_EQ(ks::chipLabel(ks::collectSystem(kFixtureRoot)), "AMD Ryzen AI 9 HX 370 w/ Radeon 890M");
}

}  // namespace
