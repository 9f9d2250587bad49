// The nine text styles. Sizes are absolute pixels; line height 1.25 × size; no colour of their own.
#pragma once

#include <string>
#include <vector>

#include "ui/text.h"

namespace ks::app {

using ksui::TextStyle;

struct KsType {
  static const std::vector<std::string>& mono();
  static const std::vector<std::string>& text();
  static const std::vector<std::string>& display();
  static TextStyle s(const std::vector<std::string>& families, double size, int weight = 400);

  static const TextStyle& tiny();      // mono 9
  static const TextStyle& axis();      // text 9
  static const TextStyle& overline();  // text 10 bold
  static const TextStyle& tagline();   // text 10
  static const TextStyle& chip();      // text 11 bold
  static const TextStyle& quiet();     // text 11
  static const TextStyle& num();       // mono 11
  static const TextStyle& value();     // display 15
  static const TextStyle& button();    // display 19 bold
};

}  // namespace ks::app
