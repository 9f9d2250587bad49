// The Terms of Use and the Privacy Policy, shown by `legal` and the consent screen.
#pragma once

#include <string>
#include <string_view>

namespace ks {

// Each begins with its title line.
std::string_view termsOfUseText();
std::string_view privacyPolicyText();

// Header with the terms version, both documents (trailing white space removed), a final line feed.
std::string legalTexts();

}  // namespace ks
