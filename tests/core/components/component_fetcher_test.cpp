/*
 * Downloads objects from a local HTTP server that misbehaves as told, and checks what is left on
 * disk, what the failure says and which requests were made. A test puts bytes into the served
 * folder, often with serve() or serveFile(), sets faults by object name, turns the components into
 * a MissingSet and runs a ComponentFetcher over a store. A partial file named after the hash of
 * the served bytes carries a download from one request, or one process, to the next. Two tests use
 * fetchFile() instead, which works on a plain URL and length.
 */
#include "core/components/component_fetcher.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "core/digest/file_hashing.h"
#include "fetcher_test_support.h"
#include "servers/component_service.h"

namespace fs = std::filesystem;
using ks::Json;
using kstest::ScratchDir;

namespace {

// Short waits keep the tests fast: 2 ms between tries, and a pass that stays too slow for 1 s is
// ended. The disk is reported as having 2^50 bytes free, so the machine's real free space does not
// decide the outcome.
ks::FetchSettings quickSettings(int retries = 60) {
  ks::FetchSettings s;
  s.retries = retries;
  s.retryDelay = std::chrono::milliseconds(2);
  s.lowSpeedTimeS = 1;
  s.freeBytes = [](const fs::path&) { return std::optional<int64_t>(int64_t{1} << 50); };
  return s;
}

// One served object: its bytes in the server's folder and its row of the table.
struct Served {
  ks::Component component;
  std::string object;
};

// contentSha and size are taken as given, so a case can pin content that the object does not
// unpack to. gzSha and gzSize are worked out from the object, so a mismatch there has to come from
// the server's faults. The fields are set before the write because the file's name comes from the
// component.
Served serve(const fs::path& root, const std::string& contentSha, const std::string& object, int64_t size,
             const std::string& kind = "file") {
  ks::Component c;
  c.sha = contentSha;
  c.kind = kind;
  c.size = size;
  c.gzSha = ks::sha256Hex(object);
  c.gzSize = static_cast<int64_t>(object.size());
  kstest::writeText(root / c.objectName(), object);
  return {c, object};
}

Served serveFile(const fs::path& root, const std::string& content) {
  return serve(root, ks::sha256Hex(content), kstest::gzipBytes(content), static_cast<int64_t>(content.size()));
}

// One component may appear at several paths. The list of unlisted paths stays empty; a test that
// needs it fills it in afterwards.
ks::MissingSet setOf(const std::vector<std::pair<fs::path, ks::Component>>& files) {
  ks::MissingSet m;
  for (const auto& [p, c] : files) m.files.push_back({p, c});
  return m;
}

// Declared early because Fetcher::expectOutcome() takes a Case, whose definition follows the
// fixture.
struct Case;

class Fetcher : public ::testing::Test {
 protected:
  // One fetch of the case's object: its outcome, the files it leaves and the requests it made.
  void expectOutcome(const Case& c, const ks::Component& component, const std::string& escape);

  ScratchDir scratch;
  fs::path root = scratch.path() / "served";
  // The comma expression makes the served folder before the server is given it, and root, declared
  // above, already holds its value. Members are destroyed in reverse order, so the server is gone
  // before scratch is.
  kstest::ComponentService server{(fs::create_directories(scratch.path() / "served"), root), scratch.path() / "server"};
  // The table is empty: the fetcher gets hash, size and kind from the components in the
  // MissingSet.
  ks::ComponentStore store{scratch.path() / "data", kstest::tableOf({})};

  // Each name gets a folder of its own, so a tar entry "../x" would land in that folder, where the
  // test looks for it.
  fs::path dest(const std::string& name) const { return store.packDir() / name / (name + ".bin"); }
  // The name depends on the served bytes and not on the destination, so two paths with one object
  // share it and a later process finds it.
  fs::path partOf(const ks::Component& c) const { return store.downloadsDir() / (c.gzSha + ".part"); }
};

struct Case {
  const char* name;
  const char* faults;  // the object's fault list
  std::string failure;  // kind, or "" for success
  std::string message;  // with {name} for the file name, {part} for the part file's name, {size} for the
                        // object's length and {short} for that less 1000
  int requests;         // of the object
  const char* ranges;   // the "range" header of each request, "|" between (placeholders as above);
                        // nullptr: not checked
  bool partialKept = false;
  // Failed tries in a row that are allowed after the first one: 60 makes 61 requests to a server
  // that stays busy, 1 makes 2 to a silent one.
  int retries = 60;
  std::string content = "";  // the unpacked file; default: 40 kB of noise
  std::string object = "";   // the served bytes; default: gzip of the content
  std::string kind = "file";
};

// Each placeholder is replaced until none is left, so a value must not contain its own key. With
// size 40000, "bytes={short}-" becomes "bytes=39000-".
std::string fill(std::string text, const std::string& name, const std::string& part, int64_t size) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"{name}", name},
                            {"{part}", part},
                            {"{size}", std::to_string(size)},
                            {"{short}", std::to_string(size - 1000)}})
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// The fault cases; escape is a path outside the store, tarOk a tar that unpacks well, truncated one cut short.
std::vector<Case> faultCases(const std::string& escape, const std::string& tarOk, const std::string& truncated) {
  // A bar separates requests and a request without a range leaves its place empty, so "|||" is
  // four whole downloads. In cut_thrice each cut pass brings 1000 more bytes, so the ranges start
  // at 1000, 2000 and 3000. In resumed_in_parts the first pass brings 1000 bytes and the later
  // ones up to 8000, and the sixth, from 33000, reaches the end of an object of about 40 kB.
  // short_object makes 7 requests: four whole downloads and a refused resume after each of the
  // first three.
  return {
      {"plain", "[]", "", "", 1, ""},
      {"cut_once", R"([{"mode":"cut","k":1000,"times":1}])", "", "", 2, "|bytes=1000-"},
      {"cut_thrice", R"([{"mode":"cut","k":1000,"times":3}])", "", "", 4, "|bytes=1000-|bytes=2000-|bytes=3000-"},
      {"ignore_range", R"([{"mode":"cut","k":1000,"times":1},{"mode":"ignore-range"}])", "", "", 2, "|bytes=1000-"},
      {"wrong_start", R"([{"mode":"cut","k":1000,"times":1},{"mode":"wrong-start","times":1}])", "", "", 3,
       "|bytes=1000-|"},
      {"range_unasked", R"([{"mode":"range-unasked"}])", "FetchNetworkError",
       "{name}: the server answered the resumed download wrongly", 3 + 61, nullptr},
      {"resume_416", R"([{"mode":"cut","k":1000,"times":1},{"mode":"416-resume","times":1}])", "", "", 3,
       "|bytes=1000-|"},
      {"gone", R"([{"mode":"404"}])", "FetchGone",
       "{name} is no longer available. Download the current version of Kestrum.", 1, ""},
      {"cut_then_gone", R"([{"mode":"cut","k":1000,"times":1},{"mode":"404"}])", "FetchGone",
       "{name} is no longer available. Download the current version of Kestrum.", 2, "|bytes=1000-", true},
      {"busy_server", R"([{"mode":"503"}])", "FetchNetworkError", "{name}: HTTP 503", 61, nullptr},
      {"empty_body", R"([{"mode":"empty"}])", "FetchNetworkError", "{name}: the server sent nothing", 61, nullptr,
       true},
      {"reencoded", R"([{"mode":"gzip-encoding"}])", "FetchCorrupt", "{name}: the server re-encoded the download.", 1, ""},
      {"wrong_bytes", R"([{"mode":"wrong-bytes"}])", "FetchCorrupt", "{name}: the download did not match its hash.", 4,
       "|||"},
      {"wrong_content", "[]", "FetchCorrupt", "{name}: the unpacked file did not match its pin.", 1, "", false, 60,
       "pinned content", kstest::gzipBytes("other content")},
      {"malformed_gzip", "[]", "FetchCorrupt", "{name}: incorrect header check", 1, "", false, 60, "x",
       "this is not gzip at all"},
      {"two_members", "[]", "", "", 1, "", false, 60, "first member, second member",
       kstest::gzipBytes("first member, ") + kstest::gzipBytes("second member")},
      {"zero_length", "[]", "", "", 1, "", false, 60, "", kstest::gzipBytes("")},
      {"tar_ok", "[]", "", "", 1, "", false, 60, "", kstest::gzipBytes(tarOk), "tar"},
      {"tar_dotdot", "[]", "FetchCorrupt", "{part}: tar path leaves its folder: ../x", 1, "", false, 60, "",
       kstest::gzipBytes(kstest::tarFile("../x", "out") + kstest::tarEnd()), "tar"},
      {"tar_absolute", "[]", "FetchCorrupt", "{part}: tar path leaves its folder: " + escape, 1, "", false, 60, "",
       kstest::gzipBytes(kstest::tarFile(escape, "out") + kstest::tarEnd()), "tar"},
      {"tar_symlink", "[]", "FetchCorrupt", "{part}: unsupported tar entry type 50: link", 1, "", false, 60, "",
       kstest::gzipBytes(kstest::tarHeader("link", '2', 0) + kstest::tarEnd()), "tar"},
      {"tar_pax", "[]", "FetchCorrupt", "{part}: unsupported tar entry type 120: PaxHeaders/x", 1, "", false, 60, "",
       kstest::gzipBytes(kstest::tarFile("PaxHeaders/x", "30 path=../../etc/x\n", 'x') + kstest::tarEnd()), "tar"},
      {"tar_truncated", "[]", "FetchCorrupt", "{part}: truncated tar", 1, "", false, 60, "", kstest::gzipBytes(truncated),
       "tar"},
      {"silence", R"([{"mode":"silence"}])", "FetchNetworkError", "{name}: ", 2, nullptr, true, 1},
      // An object shorter than the table says: each whole download ends short and its resume is
      // refused; the fourth whole one gives up, however many bytes each brought.
      {"short_object", R"([{"mode":"short","k":1000}])", "FetchCorrupt",
       "{name}: the download has the wrong length ({short} bytes, expected {size}).", 7,
       "|bytes={short}-||bytes={short}-||bytes={short}-|"},
      // A body without end is stopped at the object's length, never written past it.
      {"endless_body", R"([{"mode":"endless"}])", "FetchCorrupt",
       "{name}: the download has the wrong length (more than the expected {size} bytes).", 4, "|||"},
      {"redirect", R"([{"mode":"redirect"}])", "FetchNetworkError", "{name}: HTTP 302", 1, ""},
      // A content-range of 60,000 digits fits no request: asked again at once, like any wrong range.
      {"long_range", R"([{"mode":"long-range","k":60000,"times":3}])", "", "", 4, "|||"},
      // Resumed answers that end whole yet short are resumed in turn: only a download from 0 that
      // ends short tells of an object of another length.
      {"resumed_in_parts", R"([{"mode":"cut","k":1000,"times":1},{"mode":"range-part","k":8000}])", "", "", 6,
       "|bytes=1000-|bytes=9000-|bytes=17000-|bytes=25000-|bytes=33000-"},
      {"not_http", R"([{"mode":"not-http"}])", "FetchNetworkError", "{name}: the server's answer was not valid HTTP", 2,
       "|", false, 1},
  };
}

void Fetcher::expectOutcome(const Case& c, const ks::Component& component, const std::string& escape) {
  const auto began = std::chrono::steady_clock::now();
  ks::ComponentFetcher fetcher(store, server.baseUrl(), quickSettings(c.retries));
  std::exception_ptr failure;
  uintmax_t largest = 0;  // the partial file's length at every progress call
  auto watch = [&](int64_t, int64_t) {
    std::error_code ec;
    largest = std::max(largest, fs::file_size(partOf(component), ec) * !ec);
    if (largest > static_cast<uintmax_t>(component.gzSize)) fetcher.cancel();  // never fill the disk here
  };
  // The failure is kept instead of checked on the spot, so the checks on files, requests and the
  // lock are shared by success and failure.
  try {
    fetcher.fetch(setOf({{dest(c.name), component}}), watch);
  } catch (...) {
    failure = std::current_exception();
  }
  // The length is sampled during the fetch because afterwards the partial file may be deleted and
  // tell nothing.
  EXPECT_LE(largest, static_cast<uintmax_t>(component.gzSize));
  const std::string name = dest(c.name).filename().string(), part = partOf(component).filename().string();
  if (c.failure.empty()) {
    EXPECT_FALSE(failure) << kstest::failureKind(failure);
    // sha256Path() is used because tar_ok leaves a folder at this path, while the other good cases
    // leave a file.
    EXPECT_EQ(ks::sha256Path(dest(c.name).string()), component.sha);
  } else {
    ASSERT_TRUE(failure);
    EXPECT_EQ(kstest::failureKind(failure), c.failure);
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      const std::string want = fill(c.message, name, part, component.gzSize);
      // A wanted text that ends in ": " fixes just the start, for a case where the reason after it
      // is not pinned down.
      if (want.ends_with(": "))
        EXPECT_EQ(std::string(e.what()).rfind(want, 0), 0u) << e.what();
      else
        EXPECT_EQ(e.what(), want);
    }
    EXPECT_FALSE(fs::exists(dest(c.name)));
  }
  // Unpacking goes to a neighbour with this suffix, which must be gone after success and failure
  // alike.
  EXPECT_FALSE(fs::exists(dest(c.name).string() + ".unpack"));
  EXPECT_EQ(fs::exists(partOf(component)), c.partialKept);
  // These are the places where tar_absolute and tar_dotdot would write if their paths were
  // followed: the absolute path itself, and x one or two levels above the unpacked folder.
  EXPECT_FALSE(fs::exists(escape));
  EXPECT_FALSE(fs::exists(dest(c.name).parent_path() / "x"));
  EXPECT_FALSE(fs::exists(dest(c.name).parent_path().parent_path() / "x"));
  // All cases share one server, so the log is narrowed to this object.
  const std::vector<Json> log = server.requestsFor(component.objectName());
  EXPECT_EQ(log.size(), static_cast<size_t>(c.requests));
  std::string ranges;
  for (size_t k = 0; k < log.size(); ++k) {
    const Json& h = log[k].at("headers");
    // Identity asks for the stored bytes as they are; another encoding would change the offsets a
    // resume counts by and the bytes that gzSha covers.
    EXPECT_EQ(h.get("accept-encoding"), Json("identity"));
    EXPECT_EQ(h.get("user-agent"), Json("Kestrum-CLI/3.3.0"));
    // A validator goes only with a range, and only after an answer carried one.
    EXPECT_EQ(h.contains("if-range"), h.contains("range") && k > 0) << k;
    ranges += (k ? "|" : "") + (h.get("range").isString() ? h.get("range").asString() : std::string());
  }
  if (c.ranges) {
    EXPECT_EQ(ranges, fill(c.ranges, name, part, component.gzSize));
  }
  EXPECT_TRUE(ks::StoreLock::tryAcquire(store.lockPath()));  // released, whatever happened
  // Bounds the whole case: with a wait of 100 ms before each of 60 retries, busy_server would take
  // 6 s and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// Goes over the cases twice: first to serve the objects and gather the faults, which the server
// gets in one call, then to fetch them one after another.
TEST_F(Fetcher, FaultMatrix) {
  const std::string escape = (scratch.path() / "escaped").string();
  // b.bin has 700 bytes, which is no multiple of tar's 512-byte block, so the padding after it has
  // to be handled too.
  const std::string tarOk = kstest::tarHeader("sub", '5', 0) + kstest::tarFile("sub/a.txt", "alpha") +
                            kstest::tarFile("b.bin", kstest::noise(700, 9)) + kstest::tarEnd();
  ScratchDir folder;  // what tarOk unpacks to, for its digest
  kstest::writeText(folder.path() / "sub/a.txt", "alpha");
  kstest::writeText(folder.path() / "b.bin", kstest::noise(700, 9));
  // A tar header takes 512 bytes, so 1200 leaves 688 of the 2000 data bytes and the cut falls
  // inside the file.
  const std::string truncated = kstest::tarFile("big.bin", kstest::noise(2000, 3)).substr(0, 1200);
  std::vector<Case> cases = faultCases(escape, tarOk, truncated);
  Json faults = Json::object();
  std::vector<Served> served;
  for (size_t i = 0; i < cases.size(); ++i) {
    Case& c = cases[i];
    // Both have to be empty: zero_length has empty content on purpose and is told apart by its
    // object.
    const bool defaulted = c.content.empty() && c.object.empty();
    // The name and the seed give each case bytes of its own, and so an object and a fault list of
    // its own.
    if (defaulted) c.content = std::string(c.name) + kstest::noise(40000, static_cast<uint32_t>(i));
    if (c.object.empty()) c.object = kstest::gzipBytes(c.content);
    // Tar cases that fail before hashing get a digest of their own, so that each has its own object.
    const std::string sha = std::string(c.name) == "tar_ok" ? ks::sha256Dir(folder.path().string())
                            : c.kind == "tar"               ? ks::sha256Hex(c.name)
                                                            : ks::sha256Hex(c.content);
    served.push_back(serve(root, sha, c.object, static_cast<int64_t>(c.content.size()), c.kind));
    faults.set(served.back().component.objectName(), Json::parse(c.faults));
  }
  server.setFaults(faults);

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    expectOutcome(c, served[i].component, escape);
  }
}

// Ten paths but nine objects: the shared one and eight with different seeds. The fetch must ask
// for the shared object once and still fill both of its paths.
TEST_F(Fetcher, OneObjectAtTwoPathsIsFetchedOnceAndWorkersShareTheQueue) {
  std::vector<std::pair<fs::path, ks::Component>> files;
  const Served shared = serveFile(root, "shared bytes");
  files.push_back({dest("a"), shared.component});
  files.push_back({dest("b"), shared.component});
  for (int i = 0; i < 8; ++i) files.push_back({dest("n" + std::to_string(i)), serveFile(root, kstest::noise(30000, i)).component});
  const ks::MissingSet set = setOf(files);
  std::vector<std::pair<int64_t, int64_t>> seen;
  // The callback appends to a plain vector, so the test counts on progress calls that do not
  // overlap, even with several workers.
  ks::ComponentFetcher(store, server.baseUrl(), quickSettings()).fetch(set, [&](int64_t done, int64_t total) {
    seen.emplace_back(done, total);
  });
  for (const auto& [path, c] : files) EXPECT_EQ(ks::sha256File(path.string()), c.sha) << path;
  EXPECT_EQ(server.requestsFor(shared.component.objectName()).size(), 1u);
  int most = 0;
  // The highest connection count in the log is what matters, so even a short burst above three
  // would show.
  for (const auto& r : server.requests()) most = std::max<int>(most, static_cast<int>(r.at("connections").asInt()));
  EXPECT_LE(most, 3);
  EXPECT_EQ(server.requests().size(), 9u);
  ASSERT_FALSE(seen.empty());
  // The bytes done may stand still but not go back, whichever worker reports, and the last call
  // has to reach the total.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1].first, seen[i].first);
  EXPECT_EQ(seen.back(), std::make_pair(set.downloadBytes(), set.downloadBytes()));
  EXPECT_TRUE(fs::is_empty(store.downloadsDir()));
}

TEST_F(Fetcher, AnExactPartialFileIsUnpackedWithoutARequest) {
  const Served s = serveFile(root, "already downloaded");
  // The file already has the full gzSize and the right hash, so all that is left is to unpack it.
  kstest::writeText(partOf(s.component), s.object);
  ks::ComponentFetcher(store, server.baseUrl(), quickSettings()).fetch(setOf({{dest("p"), s.component}}), {});
  EXPECT_EQ(kstest::readText(dest("p")), "already downloaded");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Fetcher, AnInterruptedDownloadResumesInTheNextProcess) {
  const Served s = serveFile(root, kstest::noise(50000, 77));
  server.setFaults(Json::object({{s.component.objectName(), Json::parse(R"([{"mode":"cut","k":3000,"times":1},{"mode":"404","times":1}])")}}));
  const ks::MissingSet set = setOf({{dest("r"), s.component}});
  // A forked child makes the first attempt, so the second fetch has to find its starting point on
  // disk. The object is cut after 3000 bytes and the resume gets a 404, which ends the child's
  // fetch but keeps the partial file.
  const pid_t child = ::fork();
  if (child == 0) {
    // 3 stands for anything but the expected failure, a fetch that succeeds included. Leaving by
    // _exit() runs no destructors, so the scratch folder and the server stay for the parent.
    int code = 3;
    try {
      ks::ComponentFetcher(store, server.baseUrl(), quickSettings()).fetch(set, {});
    } catch (const ks::FetchGone&) {
      code = 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fs::file_size(partOf(s.component)), 3000u);
  ks::ComponentFetcher(store, server.baseUrl(), quickSettings()).fetch(set, {});
  const auto log = server.requests();
  // Two requests come from the child and one from the parent. Both faults were set for one time,
  // so they are used up by then.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].at("headers").get("range"), Json("bytes=3000-"));
  EXPECT_EQ(ks::sha256File(dest("r").string()), s.component.sha);
}

TEST_F(Fetcher, NoSpace) {
  const Served s = serveFile(root, kstest::noise(20000, 5));
  const ks::MissingSet set = setOf({{dest("s"), s.component}});
  // Catches FetchNoSpace and nothing else, so another kind of failure ends the test instead of
  // being compared as text.
  auto messageOf = [&](const ks::ComponentStore& where, ks::FetchSettings settings) -> std::string {
    try {
      ks::ComponentFetcher(where, server.baseUrl(), settings).fetch(set, {});
    } catch (const ks::FetchNoSpace& e) {
      return e.what();
    }
    return "no failure";
  };
  ScratchDir tmpRoot;
  // The refusal has to come before the store's folder is made, or the check after it would find
  // the folder.
  const fs::path ephemeral = fs::temp_directory_path() / ("kestrum_test" + std::to_string(::getpid()));
  EXPECT_EQ(messageOf(ks::ComponentStore(ephemeral, kstest::tableOf({})), quickSettings()),
            "Kestrum has no writable folder of its own here, so it would download everything again on each run.");
  EXPECT_FALSE(fs::exists(ephemeral));
  // The object is just about 20 kB, but a fetch asks for at least 1 GiB, 1,073,741,824 bytes,
  // which is more than the 1,000,000,000 offered here.
  ks::FetchSettings small = quickSettings();
  small.freeBytes = [](const fs::path&) { return std::optional<int64_t>(1000000000); };
  EXPECT_EQ(messageOf(store, small), "Needs " + ks::formatBytes(set.neededBytes()) + " free; 1.0 GB available.");
  // Writing the download: the partial file is a disk that is always full.
  fs::create_directories(store.downloadsDir());
  // Opening the partial file follows the link, and a write to /dev/full fails with the error of a
  // full disk even though the free-space check has passed.
  fs::create_symlink("/dev/full", partOf(s.component));
  EXPECT_EQ(messageOf(store, quickSettings()), "The disk filled up during the download.");
  fs::remove(partOf(s.component));
  // The first two refusals come before any request; the third needs one to have bytes to write.
  EXPECT_TRUE(server.requests().size() == 1u);
}

TEST_F(Fetcher, NoSpaceWhileUnpacking) {
  const fs::path small = scratch.path() / "small";
  fs::create_directories(small);
  // Mounting takes privileges that a test often lacks, hence the skip.
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  // Unmounts on each way out of the test body, a failed check included. The fixture removes its
  // scratch folder later, so the mount is gone by then; MNT_DETACH works even while a file in it
  // is open.
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{small};
  // Compresses to a few kB, unpacks to far more than the 256 kB that fit.
  const Served s = serveFile(root, std::string(600000, 'z'));
  // freeBytes still reports 2^50 bytes, so the fetch passes its space check and meets the full
  // disk while it unpacks.
  ks::ComponentStore tight(small / "data", kstest::tableOf({}));
  try {
    ks::ComponentFetcher(tight, server.baseUrl(), quickSettings()).fetch(setOf({{tight.packDir() / "z.bin", s.component}}), {});
    FAIL();
  } catch (const ks::FetchNoSpace& e) {
    EXPECT_STREQ(e.what(), "The disk filled up while unpacking.");
  }
  // The half-written output must go, which also gives its space back.
  EXPECT_FALSE(fs::exists(tight.packDir() / "z.bin.unpack"));
  EXPECT_TRUE(fs::exists(tight.downloadsDir() / (s.component.gzSha + ".part")));  // kept for the next try
}

TEST_F(Fetcher, BusyUnlistedAndAnEmptySet) {
  const Served s = serveFile(root, "x");
  ks::MissingSet unlisted = setOf({{dest("u"), s.component}});
  unlisted.unlisted = {"/p/a", "/p/b"};
  auto other = ks::StoreLock::tryAcquire(store.lockPath());
  ks::ComponentFetcher fetcher(store, server.baseUrl(), quickSettings());
  try {
    fetcher.fetch(unlisted, {});  // refused before the lock is asked for
    FAIL();
  } catch (const ks::FetchCorrupt& e) {
    EXPECT_STREQ(e.what(), "This build lists no download for: /p/a, /p/b");
  }
  EXPECT_THROW(fetcher.fetch(setOf({{dest("u"), s.component}}), {}), ks::FetchBusy);
  // The caller's own lock serves.
  fetcher.fetch(setOf({{dest("u"), s.component}}), {}, &*other);
  EXPECT_TRUE(fs::exists(dest("u")));
  // Let go so that the last fetch can take the lock itself.
  other->release();
  // An empty set still checks for 1 GiB and takes the lock.
  ks::FetchSettings tight = quickSettings();
  // 2^30 - 1 is one byte below the minimum, so the limit is tested at its edge.
  tight.freeBytes = [](const fs::path&) { return std::optional<int64_t>((int64_t{1} << 30) - 1); };
  EXPECT_THROW(ks::ComponentFetcher(store, server.baseUrl(), tight).fetch({}, {}), ks::FetchNoSpace);
  ks::ComponentFetcher(store, server.baseUrl(), quickSettings()).fetch({}, {});
  // The one request belongs to the fetch under the caller's lock; the refused and the empty ones
  // send nothing.
  EXPECT_TRUE(server.requests().size() == 1u);
}

TEST_F(Fetcher, TheFirstFailureWinsAndCancelStops) {
  const Served gone = serveFile(root, "gone");
  const Served slow1 = serveFile(root, kstest::noise(5000, 1)), slow2 = serveFile(root, kstest::noise(5000, 2));
  server.setFaults(Json::object({{gone.component.objectName(), Json::parse(R"([{"mode":"404"}])")},
                                 {slow1.component.objectName(), Json::parse(R"([{"mode":"silence"}])")},
                                 {slow2.component.objectName(), Json::parse(R"([{"mode":"silence"}])")}}));
  // The queue is worked from its end: the silent objects are taken first, the missing one last.
  ks::FetchSettings s = quickSettings();
  // At 60 s the low-speed check cannot end a silent transfer within this test's limits, so an
  // early return means that the 404 stopped the other workers.
  s.lowSpeedTimeS = 60;
  const auto start = std::chrono::steady_clock::now();
  try {
    ks::ComponentFetcher(store, server.baseUrl(), s)
        .fetch(setOf({{dest("g"), gone.component}, {dest("s1"), slow1.component}, {dest("s2"), slow2.component}}), {});
    FAIL();
  } catch (const ks::FetchGone& e) {
    EXPECT_STREQ(e.what(), "g.bin is no longer available. Download the current version of Kestrum.");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

  ks::ComponentFetcher fetcher(store, server.baseUrl(), s);
  // cancel() comes from another thread, since fetch() blocks this one. The 300 ms give the
  // transfer time to start.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fetcher.cancel();
  });
  EXPECT_THROW(fetcher.fetch(setOf({{dest("s1"), slow1.component}}), {}), ks::FetchCancelled);
  // EXPECT_THROW catches what fetch() throws, so the join is reached; a thread destroyed while
  // still joinable would end the program.
  stopper.join();
  // Measured from the start of the first fetch, so it bounds both together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(Fetcher, FetchFileMakesTheFolderAndResumes) {
  const std::string bytes = kstest::noise(20000, 42);
  kstest::writeText(root / "package.tar", bytes);
  server.setFaults(Json::object({{"package.tar", Json::parse(R"([{"mode":"cut","k":500,"times":1}])")}}));
  // The folders above the target do not exist yet; fetchFile() has to make them.
  const fs::path target = scratch.path() / "data/store/update/package.tar.part";
  std::vector<int64_t> totals;
  ks::ComponentFetcher(store, server.baseUrl(), quickSettings())
      .fetchFile(server.baseUrl() + "/package.tar", static_cast<int64_t>(bytes.size()), target,
                 [](const fs::path&) { return true; }, [&](int64_t, int64_t total) { totals.push_back(total); });
  EXPECT_EQ(kstest::readText(target), bytes);
  // The first request brings 500 bytes and the second the other 19,500.
  EXPECT_EQ(server.requests().size(), 2u);
  ASSERT_FALSE(totals.empty());
  // The total is the length the caller asked for, known from the first progress call on.
  EXPECT_EQ(totals.front(), static_cast<int64_t>(bytes.size()));
  EXPECT_FALSE(fs::exists(store.lockPath()));  // no lock taken
}

TEST_F(Fetcher, APassTheLowSpeedCheckEndsIsProgressWhenItBroughtARealAmount) {
  // One failed pass in a row is allowed. A trickle of a byte every 1.5 s: each pass brings a byte
  // before the 1-s low-speed check ends it; were each byte progress, the object would take a pass per
  // byte. A link that stalls twice after 70 kB: each stalled pass brought a real amount, and the
  // third pass ends the download.
  const struct {
    const char* name;
    const char* faults;
    size_t size;
    bool done;
    // The trickle ends after the first pass and its one retry, 2 requests. The stalled link brings
    // 70,000 bytes, 70,000 more and the last 60,000, 3 requests: two failed passes are survived
    // with one retry allowed because a pass with real progress starts the count anew.
    size_t requests;
  } cases[] = {
      {"trickle", R"([{"mode":"drip","k":1500}])", 3000, false, 2},
      {"stalls", R"([{"mode":"stall","k":70000,"times":2}])", 200000, true, 3},
  };
  // The seed goes up with each case, so the two objects differ.
  uint32_t seed = 11;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Served s = serveFile(root, kstest::noise(c.size, seed++));
    server.setFaults(Json::object({{s.component.objectName(), Json::parse(c.faults)}}));
    try {
      ks::ComponentFetcher(store, server.baseUrl(), quickSettings(1)).fetch(setOf({{dest(c.name), s.component}}), {});
      // Both branches check done, so a download that ends the wrong way fails whichever way that
      // is.
      EXPECT_TRUE(c.done) << "the trickle was taken for a download";
      EXPECT_EQ(ks::sha256File(dest(c.name).string()), s.component.sha);
    } catch (const ks::FetchNetworkError& e) {
      EXPECT_FALSE(c.done) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(std::string(c.name) + ".bin: ", 0), 0u) << e.what();
    }
    EXPECT_EQ(server.requestsFor(s.component.objectName()).size(), c.requests);
  }
}

TEST_F(Fetcher, APartialFileLongerThanItsObjectGoesBeforeTheSpaceCheck) {
  const Served s = serveFile(root, kstest::noise(5000, 12));
  // With 4096 bytes too many, no resume can turn this file into the object, so it has to be
  // dropped.
  kstest::writeText(partOf(s.component), std::string(static_cast<size_t>(s.component.gzSize) + 4096, 'x'));
  // A disk that the over-long file filled: free again once it is gone.
  ks::FetchSettings settings = quickSettings();
  // Reports a full disk as long as the over-long file is there, so a space check that ran before
  // its removal would throw FetchNoSpace.
  settings.freeBytes = [&](const fs::path&) {
    return std::optional<int64_t>(fs::exists(partOf(s.component)) ? 0 : int64_t{1} << 40);
  };
  ks::ComponentFetcher(store, server.baseUrl(), settings).fetch(setOf({{dest("l"), s.component}}), {});
  EXPECT_EQ(ks::sha256File(dest("l").string()), s.component.sha);
}

TEST_F(Fetcher, AFileOfAnotherLengthThanAskedEndsWithALengthFailure) {
  // The update package: a feed that gives one byte more than the package, or a length no package has.
  const std::string bytes = kstest::noise(20000, 43);
  kstest::writeText(root / "package.tar", bytes);
  const int64_t n = static_cast<int64_t>(bytes.size());
  // With n + 1 a whole pass ends at 20000 of 20001 bytes, and the resume asks for a range from
  // 20000, past the last byte, 19999. Adding anything positive to INT64_MAX overflows, so that row
  // also puts the arithmetic on lengths to the test.
  const struct {
    int64_t length;
    std::string message;
  } cases[] = {
      {n + 1, "package.tar: the download has the wrong length (20000 bytes, expected 20001)."},
      {INT64_MAX, "package.tar: the download has the wrong length (20000 bytes, expected 9223372036854775807)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Emptied so that the count of requests below belongs to one case.
    server.clearLog();
    const fs::path target = scratch.path() / "data/store/update/package.tar.part";
    try {
      ks::ComponentFetcher(store, server.baseUrl(), quickSettings())
          .fetchFile(server.baseUrl() + "/package.tar", c.length, target, [](const fs::path&) { return true; },
                     [](int64_t, int64_t) {});
      FAIL();
    } catch (const ks::FetchCorrupt& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    // Four whole downloads, each resume refused with 416: bounded, whatever the length.
    EXPECT_EQ(server.requests().size(), 7u);
    // The next case uses the same target, so a file left here would be taken for its partial
    // download.
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST(FetchFailures, BusyIsOneOfThem) {
  // Every program shows a FetchFailure by its message; the busy failure must be caught as one.
  try {
    // An exception that did not derive from FetchFailure would pass the handler by and fail the
    // test as uncaught.
    throw ks::FetchBusy();
  } catch (const ks::FetchFailure& e) {
    EXPECT_STREQ(e.what(), ks::kFetchBusyText);
  }
}

}  // namespace
