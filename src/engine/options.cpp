/*
 * Holds the engine's options as text rows and converts them on demand. option_init_defaults gives
 * each row of an Engine its default text, and has to run before the values are read. After that
 * option_assign stores a new text, and the getters at the end find the row by name and convert its
 * text on each call. option_value_check only judges a value and changes no row. The range texts of
 * the table are parsed as well as announced, so both functions that take a value depend on their
 * exact wording.
 */
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// The option table: every Engine's rows start as a copy of these, values
// set by option_init_defaults.
#include "engine/protocol.h"

// The row with the empty name ends each scan of the table, so it must stay last. Range texts need
// single blanks, as in "min 4 max 1024" or "var Always var Never", because range_bound and
// combo_words search for those words literally.
const OptionEntry option_defaults[OptionCount + 1] = {
    {"Hash", true, "16", "spin", "min 4 max 1024", {}},
    {"Clear Hash", true, "", "button", "", {}},
    {"Move Overhead", true, "0", "spin", "min 0 max 5000", {}},
    {"MultiPV", true, "1", "spin", "min 1 max 256", {}},
    {"UCI_ShowWDL", true, "false", "check", "", {}},
    {"UCI_LimitStrength", true, "false", "check", "", {}},
    {"UCI_Elo", true, "1500", "spin", "min 1000 max 2000", {}},
    {"Ponder", true, "false", "check", "", {}},
    {"OwnBook", true, "true", "check", "", {}},
    {"BookFile", true, "book_small.bin", "string", "", {}},
    {"NullMove Pruning", true, "Always", "combo", "var Always var Fail High var Never", {}},
    {"NullMove Reduction", true, "3", "spin", "min 1 max 3", {}},
    {"Verification Search", true, "Always", "combo", "var Always var Endgame var Never", {}},
    {"Verification Reduction", true, "5", "spin", "min 1 max 6", {}},
    {"History Pruning", true, "true", "check", "", {}},
    {"History Threshold", true, "60", "spin", "min 0 max 100", {}},
    {"Futility Pruning", true, "true", "check", "", {}},
    {"Futility Base", true, "80", "spin", "min 0 max 500", {}},
    {"Futility Step", true, "20", "spin", "min 0 max 100", {}},
    {"Futility Depth", true, "3", "spin", "min 0 max 5", {}},
    {"Delta Pruning", true, "true", "check", "", {}},
    {"Delta Margin", true, "50", "spin", "min 0 max 500", {}},
    {"Quiescence Check Plies", true, "1", "spin", "min 0 max 2", {}},
    {"Quiescence Capture Pruning", true, "true", "check", "", {}},
    {"Material", true, "100", "spin", "min 0 max 400", {}},
    {"Piece Activity", true, "100", "spin", "min 0 max 400", {}},
    {"King Safety", true, "100", "spin", "min 0 max 400", {}},
    {"Pawn Structure", true, "100", "spin", "min 0 max 400", {}},
    {"Passed Pawns", true, "100", "spin", "min 0 max 400", {}},
    {"UCI_Chess960", true, "false", "check", "", {}},
    {"Search Style", true, "Classic", "combo", "var Classic var Modern", {}},
    {"SyzygyPath", true, "<empty>", "string", "", {}},
    {"SyzygyProbeDepth", true, "1", "spin", "min 1 max 100", {}},
    {"Syzygy50MoveRule", true, "true", "check", "", {}},
    {"SyzygyProbeLimit", true, "7", "spin", "min 0 max 7", {}},
    {"EvalFile", true, "<internal>", "string", "", {}},
    {"Threads", true, "1", "spin", "min 1 max 256", {}},
    {"", false, "", "", "", {}},
};

// Gives the engine's own row, so a write through the pointer changes that engine's option. Case is
// ignored, and an empty name finds nothing because the scan stops before comparing the end row.
OptionEntry* option_lookup(Engine& engine, const char* name) {
  for (OptionEntry* row = engine.options; row->name[0] != '\0'; ++row) {
    if (text_equal_nocase(row->name, name)) return row;
  }
  return nullptr;
}

const OptionEntry* option_lookup(const Engine& engine, const char* name) {
  for (const OptionEntry* row = engine.options; row->name[0] != '\0'; ++row) {
    if (text_equal_nocase(row->name, name)) return row;
  }
  return nullptr;
}

namespace {

// The number after the word in a range text ("min 4 max 1024"), or the
// fallback when the word is missing.
long long range_bound(const char* range, const char* word, long long fallback) {
  // strtoll stops at the first character that is no digit: in "min 4 max 1024" the word "min "
  // gives 4 and "max " gives 1024.
  const char* at = std::strstr(range, word);
  return at == nullptr ? fallback : std::strtoll(at + std::strlen(word), nullptr, 10);
}

}  // namespace

// False means only that the name is unknown. A spin number out of range is moved, not refused;
// texts of the other types are stored as they come, so their check is option_value_check's work.
bool option_assign(Engine& engine, const char* name, const char* value) {
  OptionEntry* row = option_lookup(engine, name);
  if (row == nullptr) return false;
  // A spin value is kept as its number moved into the announced range, so
  // that it is announced and used the same way.
  char clamped[24];
  if (text_equal(row->type_text, "spin")) {
    long long number = text_to_int(value);
    // With the number itself as fallback, a missing bound leaves it unchanged. For Hash, 2000
    // becomes 1024 and 1 becomes 4.
    const long long low = range_bound(row->range_text, "min ", number);
    const long long high = range_bound(row->range_text, "max ", number);
    if (number < low) number = low;
    if (number > high) number = high;
    std::snprintf(clamped, sizeof clamped, "%lld", number);
    // value now points into clamped, which therefore has to outlive this block until the assign
    // below.
    value = clamped;
  }
  try {
    row->value_text.assign(value);
  } catch (const std::bad_alloc&) {
    fatal_error("my_malloc(): malloc(): %s\n", std::strerror(ENOMEM));
  }
  return true;
}

// Defaults take the same path as later values, so spin defaults are clamped too. Each row is found
// again by name, so names must differ by more than case.
void option_init_defaults(Engine& engine) {
  for (OptionEntry* row = engine.options; row->name[0] != '\0'; ++row)
    option_assign(engine, row->name, row->default_text);
}

namespace {

// A whole decimal number, with an optional sign and blanks around it.
bool text_is_whole_number(const char* text, long long& number) {
  // strtoll sets errno only on failure, so an old value would otherwise be taken for its own.
  errno = 0;
  char* end = nullptr;
  number = std::strtoll(text, &end, 10);
  // No digits were read: the text is empty, blank or starts with something else.
  if (end == text) return false;
  while (*end == ' ') ++end;
  if (*end != '\0') return false;
  // Beyond long long the number is as far out of every range as its end.
  return errno == 0 || errno == ERANGE;
}

// The "var" words of a combo's range text, in announced order.
int combo_words(const char* range, std::string words[], int capacity) {
  int count = 0;
  for (const char* at = std::strstr(range, "var "); at != nullptr && count < capacity;) {
    at += 4;
    // The word ends at the next " var ", not at a blank, so "var Always var Fail High var Never"
    // keeps "Fail High" whole. Continuing at next + 1 puts at on "var " again.
    const char* next = std::strstr(at, " var ");
    words[count++].assign(at, next == nullptr ? std::strlen(at) : static_cast<size_t>(next - at));
    at = next == nullptr ? nullptr : next + 1;
  }
  return count;
}

}  // namespace

// On success, stored holds the value in its normal spelling; a refused value leaves it unset,
// while range still tells what is accepted.
OptionValueCheck option_value_check(const OptionEntry& row, const char* value) {
  OptionValueCheck check;
  try {
    if (text_equal(row.type_text, "check")) {
      if (text_equal_nocase(value, "true") || text_equal_nocase(value, "false")) {
        check.stored = text_equal_nocase(value, "true") ? "true" : "false";
      } else {
        check.outcome = OptionValueOutcome::Refused;
        check.range = "true or false";
      }
    } else if (text_equal(row.type_text, "combo")) {
      // Words beyond the eighth would be neither accepted nor listed; a longer combo needs both
      // this size and the capacity below raised.
      std::string words[8];
      const int count = combo_words(row.range_text, words, 8);
      check.outcome = OptionValueOutcome::Refused;
      // The loop runs on after a match because range must list every word, for example "Always,
      // Fail High or Never".
      for (int i = 0; i < count; ++i) {
        if (text_equal_nocase(value, words[i].c_str())) {
          check.outcome = OptionValueOutcome::Taken;
          check.stored = words[i];
        }
        check.range += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + words[i];
      }
    } else if (text_equal(row.type_text, "spin")) {
      long long number = 0;
      // Here a missing bound means the limit of long long, since the number is not yet known.
      const long long low = range_bound(row.range_text, "min ", LLONG_MIN);
      const long long high = range_bound(row.range_text, "max ", LLONG_MAX);
      check.range = std::to_string(low) + " to " + std::to_string(high);
      if (!text_is_whole_number(value, number)) {
        check.outcome = OptionValueOutcome::Refused;
      } else {
        if (number < low || number > high) check.outcome = OptionValueOutcome::Moved;
        // For Hash, "2000" is Moved and stored as "1024", while "016" is within range and stored
        // as "16".
        check.stored = std::to_string(number < low ? low : number > high ? high : number);
      }
    } else {
      check.stored = value;
    }
  } catch (const std::bad_alloc&) {
    fatal_error("my_malloc(): malloc(): %s\n", std::strerror(ENOMEM));
  }
  return check;
}

// The pointer is into the row's own text, so use or copy it before the option is assigned again.
// An unknown name ends in fatal_error, which must not return, as there is no value to give after
// it.
const char* option_get(const Engine& engine, const char* name) {
  const OptionEntry* row = option_lookup(engine, name);
  if (row != nullptr) return row->value_text.c_str();
  fatal_error("option_get(): unknown option \"%s\"\n", name);
}

int option_as_int(const Engine& engine, const char* name) { return text_to_int(option_get(engine, name)); }

// Accepts "yes" and "1" too, since option_assign stores check texts unchanged; any other text
// counts as false.
bool option_as_bool(const Engine& engine, const char* name) {
  const char* value = option_get(engine, name);
  return text_equal_nocase(value, "true") || text_equal_nocase(value, "yes") || text_equal_nocase(value, "1");
}
