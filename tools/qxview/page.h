// The live view's one page: its HTML, script and style, built into the program (page/*).
#pragma once
#include <string>

namespace qxview {

const std::string& PageHtml();
const std::string& PageScript();
const std::string& PageStyle();

} // namespace qxview
