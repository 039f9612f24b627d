// A check that a text is well-formed XML with the given root element: tags
// nested and closed, attribute values quoted, every "&" an entity, nothing
// but blanks outside the root. Enough to tell that a chart we wrote opens
// in a viewer, without a parser library.
#pragma once

#include <cctype>
#include <string>
#include <vector>

// Reads the text once from left to right with a stack of the names of open elements: an opening
// tag pushes its name, a closing tag must match the top and pops it. Each "&" in text or in an
// attribute value goes through xml_entity_at, which accepts the five named entities and numeric
// references. The first fault ends the walk with a message, and an empty string means that none
// was found.
inline bool xml_entity_at(const std::string& s, size_t at) {
  for (const char* entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
    if (s.compare(at, std::char_traits<char>::length(entity), entity) == 0) return true;
  if (s.compare(at, 2, "&#") != 0) return false;
  size_t end = at + 2;
  while (end < s.size() && std::isalnum(static_cast<unsigned char>(s[end]))) ++end;
  // Needs at least one character between "&#" and ";", so "&#65;" passes and "&#;" does not.
  return end > at + 2 && end < s.size() && s[end] == ';';
}

// "" when well-formed, else what is wrong and where.
inline std::string xml_fault(const std::string& s, const std::string& root) {
  std::vector<std::string> open;
  int roots = 0;
  size_t i = 0;
  if (s.compare(0, 5, "<?xml") == 0) {
    i = s.find("?>");
    if (i == std::string::npos) return "unclosed declaration";
    i += 2;
  }
  // Moves the caller's index past the name, and leaves it in place and returns "" when there is
  // none.
  auto name_at = [&](size_t& at) {
    const size_t start = at;
    while (at < s.size() && (std::isalnum(static_cast<unsigned char>(s[at])) || s[at] == '_' || s[at] == ':' ||
                             s[at] == '-' || s[at] == '.'))
      ++at;
    return s.substr(start, at - start);
  };
  auto blank = [&](size_t at) { return at < s.size() && std::isspace(static_cast<unsigned char>(s[at])); };
  while (i < s.size()) {
    if (s[i] != '<') {
      if (open.empty() && !blank(i)) return "text outside the root at " + std::to_string(i);
      if (s[i] == '&' && !xml_entity_at(s, i)) return "bare & at " + std::to_string(i);
      ++i;
      continue;
    }
    if (s.compare(i, 2, "</") == 0) {
      i += 2;
      const std::string name = name_at(i);
      // Only the innermost open element may close, so "<a><b></a>" fails at "</a>".
      if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open at " + std::to_string(i);
      open.pop_back();
      while (blank(i)) ++i;
      if (i >= s.size() || s[i] != '>') return "bad closing tag at " + std::to_string(i);
      ++i;
      continue;
    }
    ++i;
    const std::string name = name_at(i);
    if (name.empty()) return "a tag without a name at " + std::to_string(i);
    // Roots are counted only while nothing is open, so nested elements leave the count alone and a
    // second top-level element is refused.
    if (open.empty() && (++roots > 1 || name != root)) return "root <" + name + ">, not one <" + root + ">";
    for (;;) {
      while (blank(i)) ++i;
      if (i >= s.size()) return "unclosed <" + name + ">";
      // Leaves the loop with i still on ">" or "/>", which the code after the loop needs to tell
      // the two apart.
      if (s[i] == '>' || s.compare(i, 2, "/>") == 0) break;
      // The name is read first and moves i, so the "=" is looked for directly behind it.
      if (name_at(i).empty() || i >= s.size() || s[i] != '=') return "bad attribute in <" + name + ">";
      ++i;
      const char quote = i < s.size() ? s[i] : '\0';
      if (quote != '"' && quote != '\'') return "unquoted attribute in <" + name + ">";
      // The value ends at the same kind of quote that opened it, so the other kind may stand
      // inside.
      const size_t end = s.find(quote, i + 1);
      if (end == std::string::npos) return "unclosed attribute in <" + name + ">";
      for (size_t k = i + 1; k < end; ++k) {
        if (s[k] == '<') return "< in an attribute of <" + name + ">";
        if (s[k] == '&' && !xml_entity_at(s, k)) return "bare & in an attribute of <" + name + ">";
      }
      i = end + 1;
    }
    if (s[i] == '>') {
      open.push_back(name);
      ++i;
    } else {
      // A self-closed element is never pushed, so it needs no closing tag.
      i += 2;
    }
  }
  if (!open.empty()) return "<" + open.back() + "> never closed";
  // An empty or blank text gets through the loop without a fault and is caught here.
  return roots == 1 ? "" : "no root";
}
