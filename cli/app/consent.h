// The terms-of-use gate in front of every command that touches the machine or the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/app/io.h"

namespace ks {

inline constexpr std::string_view kAcceptedLine =
    "Accepted the Kestrum Terms of Use and Privacy Policy (version 2026-11-04); results sharing is on "
    "(kestrum-cli share off turns it off).";
// The same line when the user had turned sharing off before accepting: it stays off.
inline constexpr std::string_view kAcceptedSharingOffLine =
    "Accepted the Kestrum Terms of Use and Privacy Policy (version 2026-11-04); results sharing stays off "
    "(kestrum-cli share on turns it on).";
inline constexpr std::string_view kConsentNotice =
    "Kestrum is free to use under its Terms of Use and Privacy Policy. Kestrum cannot be used without "
    "accepting both documents.\n"
    "\n"
    "Completed runs are shared with the Kestrum results database; you can turn sharing off later.\n"
    "\n"
    "Read them: kestrum-cli legal\n";
inline constexpr std::string_view kRefusalLine =
    "kestrum-cli: the Kestrum Terms of Use and Privacy Policy are not accepted. Accept them with "
    "`kestrum-cli accept`, or pass --accept-terms.";
inline constexpr std::string_view kConsentQuestion = "Accept the Kestrum Terms of Use and Privacy Policy? [y/N] ";
inline constexpr std::string_view kNotAcceptedLine = "Not accepted: Kestrum cannot be used without accepting them.";

// "y" or "yes" after trimming and lower-casing; end of input is no.
bool isYesAnswer(const std::optional<std::string>& line);

// Accepts the terms in the data folder; the line that tells what was stored.
std::string_view acceptAndDescribe(const std::string& dataDir);

// Reads one line: true for "y" or "yes" after trimming and lower-casing (end of input is no).
bool readYes(Io& io);

// True when the terms are accepted (already, by the flag, or at the prompt); the texts go to io.err.
bool consent(Io& io, bool acceptTermsFlag);

}  // namespace ks
