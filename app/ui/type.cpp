/*
 * Builds the text styles from three family lists and one factory, s(), which gives each of them
 * the line height 1.25. Lists and styles are function-local statics: the first call constructs
 * them, even with several threads calling at once. The references handed out therefore stay valid
 * until static destruction.
 */
#include "app/ui/type.h"

namespace ks::app {

const std::vector<std::string>& KsType::mono() {
  static const std::vector<std::string> f{"SF Mono", "Menlo", "Consolas", "JetBrains Mono"};
  return f;
}
const std::vector<std::string>& KsType::text() {
  static const std::vector<std::string> f{"SF Pro Text", "Helvetica Neue", "Segoe UI", "Roboto", "Helvetica"};
  return f;
}
const std::vector<std::string>& KsType::display() {
  static const std::vector<std::string> f{"SF Pro Display", "Helvetica Neue", "Segoe UI", "Roboto", "Helvetica"};
  return f;
}

// weight defaults to 400, so only styles that pass 700 come out bold. The line height is a factor,
// not pixels: size 15 gives lines of 15 × 1.25 = 18.75 px.
TextStyle KsType::s(const std::vector<std::string>& families, double size, int weight) {
  return TextStyle{families, size, weight, 0, 1.25};
}

// Each style is made once, at first use.
const TextStyle& KsType::tiny() { static const TextStyle t = s(mono(), 9); return t; }
const TextStyle& KsType::axis() { static const TextStyle t = s(text(), 9); return t; }
const TextStyle& KsType::overline() { static const TextStyle t = s(text(), 10, 700); return t; }
const TextStyle& KsType::tagline() { static const TextStyle t = s(text(), 10); return t; }
const TextStyle& KsType::chip() { static const TextStyle t = s(text(), 11, 700); return t; }
const TextStyle& KsType::quiet() { static const TextStyle t = s(text(), 11); return t; }
const TextStyle& KsType::num() { static const TextStyle t = s(mono(), 11); return t; }
const TextStyle& KsType::value() { static const TextStyle t = s(display(), 15); return t; }
const TextStyle& KsType::button() { static const TextStyle t = s(display(), 19, 700); return t; }

}  // namespace ks::app
