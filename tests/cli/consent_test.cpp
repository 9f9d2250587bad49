// The consent prompt's answers, through the console bundle.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/app/consent.h"
#include "cli/cli_process.h"
#include "core/config/settings.h"

namespace {

namespace fs = std::filesystem;

struct Prompted {
  bool accepted;
  std::string err;
  bool stored;
};

// Runs the prompt once in a fresh folder, so the stored flag can only come from this answer;
// nullopt stands for no line at all.
Prompted answer(std::optional<std::string> line) {
  fs::path data = kst::freshDir("consent");
  std::ostringstream out, err;
  int reads = 0;
  ks::Io io(out, err, true, [&] { ++reads; return line; }, [&] { return data.string(); });
  // Braces evaluate from left to right: the prompt must run before its error text and the stored
  // state are read.
  Prompted p{ks::consent(io, false), err.str(), ks::ensureAccepted(data)};
  // One read means that an unclear answer is refused and not asked again.
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(out.str(), "");
  fs::remove_all(data);
  return p;
}

TEST(Consent, PromptAnswers) {
  const std::string asked = std::string(ks::kConsentNotice) + "\n" + std::string(ks::kConsentQuestion);
  for (const std::string yes : {"y", "yes", "Y", "YeS", "  yes \t"}) {
    Prompted p = answer(yes);
    EXPECT_TRUE(p.accepted) << yes;
    EXPECT_TRUE(p.stored) << yes;
    EXPECT_EQ(p.err, asked + std::string(ks::kAcceptedLine) + "\n");
  }
  // The whole word has to match: "yess" is refused although it starts with "yes".
  for (const std::optional<std::string>& no : {std::optional<std::string>(""), std::optional<std::string>("n"),
                                               std::optional<std::string>("yess"), std::optional<std::string>()}) {
    Prompted p = answer(no);
    EXPECT_FALSE(p.accepted);
    EXPECT_FALSE(p.stored);
    EXPECT_EQ(p.err, asked + "Not accepted: Kestrum cannot be used without accepting them.\n");
  }
}

TEST(Consent, AlreadyAcceptedIsSilent) {
  fs::path data = kst::freshDir("consent");
  ks::acceptTerms(data);
  std::ostringstream out, err;
  // The reader has no line to offer, so the true result must come from the acceptance stored
  // above.
  ks::Io io(out, err, false, [] { return std::optional<std::string>(); }, [&] { return data.string(); });
  EXPECT_TRUE(ks::consent(io, false));
  EXPECT_EQ(err.str(), "");
  fs::remove_all(data);
}

}  // namespace
