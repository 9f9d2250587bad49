/*
 * Writes and checks stamp files that tie an artifact digest to a source and a runtime, and
 * remembers file digests per run so that an unchanged file need not be hashed again. write and
 * matches build the expected content with the same text function, so its format is defined in one
 * place. The memo is keyed by run, path and a signature taken from file metadata, so a changed
 * file misses its old entry. Its mutex covers only the maps; files are examined and hashed outside
 * it.
 */
#include "backends/ort/stamp.h"

#include "backends/common/ascii.h"
#include "backends/ort/sha256.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace fs = std::filesystem;

namespace ksstamp {
namespace {

bool statOf(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

int64_t mtimeNs(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// A digest taken within this margin of the file's last write could miss a same-size rewrite in the same
// timestamp tick; such digests are not remembered.
constexpr int64_t kRacyMarginNs = 2000000000LL;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// "41f0" gives the bytes 0x41 and 0xf0. A pair with a character that is not a hex digit makes the
// whole result empty, not just shorter.
std::vector<unsigned char> unhex(const std::string& text) {
  std::vector<unsigned char> out;
  if (text.size() < 2) return out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int hi = ksc::ascii::hex_value(text[i]), lo = ksc::ascii::hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

// An empty key is accepted and means a stamp without a mac line. Any other key must decode to at
// least one byte.
bool key_usable(const std::string& key) { return key.empty() || !unhex(key).empty(); }

// HMAC with SHA-256: the inner hash covers the ipad block and the message, the outer one the opad
// block and the inner digest.
std::string hmac_hex(const std::string& key_text, const std::string& message) {
  std::vector<unsigned char> k = unhex(key_text);
  // HMAC needs a key of exactly one 64-byte hash block. A 100-byte key is first hashed down to 32
  // bytes; the resize below then fills any shorter key with zeros.
  if (k.size() > 64) {
    kssha::Sha256 s;
    s.update(k.data(), k.size());
    unsigned char d[32];
    s.digest(d);
    k.assign(d, d + 32);
  }
  k.resize(64, 0);
  unsigned char ipad[64], opad[64];
  for (int i = 0; i < 64; ++i) {
    ipad[i] = k[i] ^ 0x36;
    opad[i] = k[i] ^ 0x5c;
  }
  kssha::Sha256 inner;
  inner.update(ipad, 64);
  inner.update(message.data(), message.size());
  unsigned char in_digest[32];
  inner.digest(in_digest);
  kssha::Sha256 outer;
  outer.update(opad, 64);
  outer.update(in_digest, 32);
  return outer.hex();
}

std::string text(const std::string& artifact, const std::string& source, const std::string& runtime,
                 const std::string& key) {
  std::string t = "artifact " + artifact + "\nsource " + source + "\nruntime " + runtime + "\n";
  // The mac covers the three lines built above, including their line ends, so changing their
  // wording or order invalidates existing stamps.
  if (!key.empty()) t += "mac " + hmac_hex(key, t) + "\n";
  return t;
}

bool write(const std::string& path, const std::string& artifact, const std::string& source,
           const std::string& runtime, const std::string& key) {
  // Checked before the stream is opened, because opening truncates a stamp that is already there.
  if (!key_usable(key)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  const std::string t = text(artifact, source, runtime, key);
  out.write(t.data(), static_cast<std::streamsize>(t.size()));
  // Flushing first lets an error in writing out the buffer show in the returned state.
  out.flush();
  return static_cast<bool>(out);
}

// The whole file has to equal the expected text byte for byte. An extra line, or a mac line
// present on one side only, is therefore a mismatch.
bool matches(const std::string& path, const std::string& artifact, const std::string& source,
             const std::string& runtime, const std::string& key) {
  // Digest functions here return empty text for an unreadable file, so an empty artifact must not
  // count as a match.
  if (artifact.empty() || !key_usable(key)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return false;
  return content == text(artifact, source, runtime, key);
}

// Consists of size, modification time and device:inode, for example "5 2000000000 8:12" for 5
// bytes written at second 2. The inode tells a file replaced by another of equal size and time
// apart. Empty means that stat failed.
std::string file_signature(const std::string& path) {
  struct stat st;
  if (!statOf(path, st)) return "";
  return std::to_string(static_cast<int64_t>(st.st_size)) + " " + std::to_string(mtimeNs(st)) + " " +
         std::to_string(static_cast<uint64_t>(st.st_dev)) + ":" + std::to_string(static_cast<uint64_t>(st.st_ino));
}

// A directory yields its own signature followed by one record for each regular file below it. Any
// failure gives empty text, which the memo functions take as a reason not to remember anything,
// rather than a signature with files left out.
std::string signature(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec) || ec) return file_signature(path);
  std::vector<std::string> records;
  fs::recursive_directory_iterator it(path, ec);
  if (ec) return "";
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return "";
    std::error_code kind_ec;
    if (!fs::is_regular_file(it->path(), kind_ec) || kind_ec) continue;
    std::string sig = file_signature(it->path().string());
    if (sig.empty()) return "";
    records.push_back(fs::relative(it->path(), path, kind_ec).generic_string() + "=" + sig);
    if (kind_ec) return "";
  }
  // A failed increment turns the iterator into the end iterator, so the loop can stop with the
  // error still unread.
  if (ec) return "";
  // Directory order is unspecified; sorting makes equal trees give equal signatures.
  std::sort(records.begin(), records.end());
  std::string out = file_signature(path);
  for (const auto& r : records) out += "\n" + r;
  return out;
}

// Keeps the four most recently used runs, newest last; the caller must hold mu. With a, b, c, d
// stored, touching a gives b, c, d, a, and touching e then drops b along with its digests and
// counts.
void Memo::touch(const std::string& run) {
  runs.erase(std::remove(runs.begin(), runs.end(), run), runs.end());
  runs.push_back(run);
  while (runs.size() > 4) {
    const std::string old = runs.front();
    runs.erase(runs.begin());
    // The line break ends the run name, so dropping "run1" leaves the entries of "run10" alone.
    // Keys with one prefix are neighbours in the sorted map, which lets the loop stop at the first
    // that differs.
    const std::string prefix = old + "\n";
    for (auto it = digests.lower_bound(prefix); it != digests.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
      it = digests.erase(it);
    counts.erase(old);
  }
}

Memo& memo() {
  static Memo* m = new Memo;  // never destroyed
  return *m;
}

// Records a digest the caller already has, without hashing and without changing the hit and miss
// counts.
void memo_store(const std::string& run, const std::string& path, const std::string& digest) {
  if (run.empty() || digest.empty()) return;
  const std::string sig = signature(path);
  if (sig.empty()) return;
  Memo& m = memo();
  std::lock_guard<std::mutex> lock(m.mu);
  m.touch(run);
  m.digests[run + "\n" + path + "\n" + sig] = digest;
}

// Looks the file up by its present signature and hashes it on a miss. The digest is returned in
// any case, but remembered only if the checks after hashing show that the signature still
// describes the bytes that were read. Without a run or a signature the memo is bypassed and
// nothing is counted.
std::string memo_digest(const std::string& run, const std::string& path) {
  if (run.empty()) return kssha::file_hex(path.c_str());
  const std::string sig = signature(path);
  if (sig.empty()) return kssha::file_hex(path.c_str());
  const std::string key = run + "\n" + path + "\n" + sig;
  Memo& m = memo();
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.touch(run);
    auto it = m.digests.find(key);
    if (it != m.digests.end()) {
      ++m.counts[run].first;
      return it->second;
    }
    ++m.counts[run].second;
  }
  const int64_t started = nowNs();
  std::string d = kssha::file_hex(path.c_str());
  if (d.empty()) return d;
  // The file changed while it was being hashed, so the digest may not belong to the signature in
  // key.
  if (signature(path) != sig) return d;
  struct stat st;
  // With hashing started at second 10, a file modified at second 9 is not remembered, while one
  // modified at second 7 is.
  if (!statOf(path, st) || mtimeNs(st) > started - kRacyMarginNs) return d;
  std::lock_guard<std::mutex> lock(m.mu);
  m.digests[key] = d;
  return d;
}

std::string memo_counts_json(const std::string& run) {
  Memo& m = memo();
  std::lock_guard<std::mutex> lock(m.mu);
  // Uses find because operator[] would add an entry for an unknown run. Such a run, or one already
  // dropped by touch, reports zeros.
  auto it = m.counts.find(run);
  int64_t hits = it == m.counts.end() ? 0 : it->second.first;
  int64_t misses = it == m.counts.end() ? 0 : it->second.second;
  return "{\"hits\":" + std::to_string(hits) + ",\"misses\":" + std::to_string(misses) + "}";
}

}  // namespace ksstamp
