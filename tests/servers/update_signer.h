// Signs feeds and packages with an Ed25519 key made by the OpenSSL command-line tool, so the
// program's checks are tested against another implementation. No key is ever committed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace kstest {

class UpdateSigner {
 public:
  // Uses the PEM private key at `pem`, making it first when it does not exist.
  explicit UpdateSigner(std::filesystem::path pem) : pem_(std::move(pem)) {
    if (!std::filesystem::exists(pem_)) run("openssl genpkey -algorithm ED25519 -out '" + pem_.string() + "'");
    // Read from the tool's output: tests running side by side share the key, so nothing is written beside it.
    std::unique_ptr<FILE, int (*)(FILE*)> out(popen(("openssl pkey -in '" + pem_.string() + "' -pubout").c_str(), "r"),
                                              pclose);
    if (!out) throw std::runtime_error("cannot run openssl");
    // The DER body is a 12-byte prefix and the 32 key bytes: its Base64 after 16 characters.
    std::string body;
    char line[256];
    while (std::fgets(line, sizeof line, out.get())) {
      std::string text(line);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (text.rfind("-----", 0) != 0) body += text;
    }
    if (body.size() != 60) throw std::runtime_error("unexpected public key from openssl: " + body);
    publicKey_ = body.substr(16);
  }

  const std::string& publicKey() const { return publicKey_; }

  // Base64 of the Ed25519 signature of the file's bytes.
  std::string sign(const std::filesystem::path& file) const {
    const std::string sig = file.string() + ".rawsig";
    run("openssl pkeyutl -sign -rawin -inkey '" + pem_.string() + "' -in '" + file.string() + "' -out '" + sig + "'");
    run("openssl base64 -A -in '" + sig + "' -out '" + sig + ".b64'");
    std::ifstream in(sig + ".b64");
    std::string b64;
    in >> b64;
    std::filesystem::remove(sig);
    std::filesystem::remove(sig + ".b64");
    return b64;
  }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  std::filesystem::path pem_;
  std::string publicKey_;
};

}  // namespace kstest
