// The judges of inline Python, awk and sed code.
#include "services/tools/approval/inline_code.hpp"

#include "services/tools/approval/program_rules.hpp"
#include "services/tools/approval/words.hpp"

#include <string>

namespace corvane::tools::approval {

// Searches for tokens anywhere in the text without parsing it, so harmless uses such as
// "removeprefix" or a word in a string are turned down too.
bool python_code_is_safe(std::string_view code) {
  static constexpr std::string_view kRisky[] = {
      "remove",       "unlink",     "rmdir",    "rmtree",       "send2trash",
      "rename",       "os.replace", "shutil",   "rm -",         "subprocess",
      "system",       "popen",      "spawn",    "exec",         "fork",
      "__import__",   "importlib",  "eval",     "getattr",      "attrgetter",
      "methodcaller", "builtins",   "__dict__", "globals",      "vars(",
      "ctypes",       "cffi",       "runpy",    "sys.modules",  "pickle",
      "marshal",      "shelve",     "interact", "pdb",          "breakpoint",
      "functiontype", "codetype",   "import *", "import os as", "from os import",
  };
  std::string lower(code);
  // Entries of kRisky have to be lower case, as they are compared with this lowered copy:
  // "FunctionType" is met as "functiontype".
  std::ranges::transform(lower, lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // kExpansion marks what the shell will fill in, so code that holds it is not fully shown.
  if (lower.find(kExpansion) != std::string::npos) return false;
  for (const auto token : kRisky) {
    if (lower.find(token) != std::string::npos) return false;
  }
  // The built-in compile (not re.compile) makes code from text.
  for (size_t at = lower.find("compile("); at != std::string::npos;
       at = lower.find("compile(", at + 1)) {
    // "re.compile(" has "." before the match and goes on; "x=compile(s)" has "=" there and is
    // refused.
    if (at == 0 || lower[at - 1] != '.') return false;
  }
  // Path.replace moves a file over another.
  return lower.find("path") == std::string::npos || lower.find(".replace(") == std::string::npos;
}

// Works on the bare text, so a "|" within a string or a regular expression, as in /a|b/, is
// refused as well.
bool awk_program_is_safe(std::string_view p) {
  if (p.find(kExpansion) != std::string_view::npos) return false;
  for (const std::string_view starter : awk_starters()) {
    // A pipe is told from "||" below.
    if (starter != "|" && p.find(starter) != std::string_view::npos) return false;
  }
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '|') continue;
    if (i + 1 < p.size() && p[i + 1] == '|') {
      // Steps over the second bar, so "a || b" passes while a third bar in a row is refused.
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

// Reads the script command by command with one cursor, `i`, which the lambdas share and move. What
// it cannot follow answers false; the one way to true is to reach the end between commands.
bool sed_script_is_safe(std::string_view t) {
  if (t.find(kExpansion) != std::string_view::npos) return false;
  size_t i = 0;
  const size_t n = t.size();
  auto skip_blank = [&] {
    while (i < n && (t[i] == ' ' || t[i] == '\t')) ++i;
  };
  auto to_line_end = [&] {
    while (i < n && t[i] != '\n') ++i;
  };
  auto digits = [&] {
    while (i < n && is_digit(t[i])) ++i;
  };
  // A regular expression after its opening delimiter, bracket expressions
  // included; leaves `i` after the closing delimiter.
  auto regex = [&](char delim) {
    while (i < n) {
      const char c = t[i];
      if (c == '\\') {
        // A backslash as the last character puts `i` at n + 1, so bounds are tested with "<" or
        // ">=", not with equality.
        i += 2;
        continue;
      }
      if (c == '\n') return false;
      if (c == delim) {
        ++i;
        return true;
      }
      if (c == '[') {
        size_t j = i + 1;
        if (j < n && t[j] == '^') ++j;
        // A "]" placed first is a member of the set, not its end: "[]a]" closes at the second "]".
        if (j < n && t[j] == ']') ++j;
        while (j < n && t[j] != ']') {
          if (t[j] == '[' && j + 1 < n && (t[j + 1] == ':' || t[j + 1] == '.' || t[j + 1] == '=')) {
            // In "[[:alpha:]]" `j` jumps from the inner "[" at 1 past ":]" to 10, the closing "]".
            const auto end = t.find(std::string{t[j + 1], ']'}, j + 2);
            if (end == std::string_view::npos) return false;
            j = end + 2;
            continue;
          }
          ++j;
        }
        if (j >= n) return false;
        i = j + 1;
        continue;
      }
      ++i;
    }
    return false;
  };
  // A replacement or a `y` part: only backslashes escape.
  auto plain = [&](char delim) {
    while (i < n) {
      if (t[i] == '\\') {
        i += 2;
        continue;
      }
      if (t[i] == delim) {
        ++i;
        return true;
      }
      ++i;
    }
    return false;
  };
  // Without an address it answers true and leaves `i` alone, which the caller tells by comparing
  // with `before`; false means a broken one.
  auto address = [&] {
    if (i < n && is_digit(t[i])) {
      digits();
      if (i < n && t[i] == '~') {
        ++i;
        digits();
      }
    } else if (i < n && t[i] == '$') {
      ++i;
    } else if (i < n && (t[i] == '/' || t[i] == '\\')) {
      char delim = '/';
      if (t[i] == '\\') {
        if (i + 1 >= n || t[i + 1] == '\n' || t[i + 1] == '\\') return false;
        // "\,a,p" holds the regular expression a between commas: `delim` is the character after
        // the backslash.
        delim = t[++i];
      }
      ++i;
      if (!regex(delim)) return false;
      while (i < n && (t[i] == 'I' || t[i] == 'M')) ++i;
    }
    return true;
  };
  while (true) {
    while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == ';')) ++i;
    if (i >= n) return true;
    if (t[i] == '#') {
      to_line_end();
      continue;
    }
    const size_t before = i;
    if (!address()) return false;
    if (i > before) {
      skip_blank();
      if (i < n && t[i] == ',') {
        ++i;
        skip_blank();
        // "2,+3p" reads 2, the comma, "+" and 3, and leaves `i` at "p".
        if (i < n && (t[i] == '+' || t[i] == '~')) {
          ++i;
          digits();
        } else if (!address()) {
          return false;
        }
      }
    }
    while (i < n && (t[i] == '!' || t[i] == ' ' || t[i] == '\t')) ++i;
    if (i >= n) return false;
    const char cmd = t[i++];
    // A block's commands follow its "{" directly.
    if (cmd == '{') continue;
    switch (cmd) {
      case '}':
      case '=':
      case 'd':
      case 'D':
      case 'g':
      case 'G':
      case 'h':
      case 'H':
      case 'n':
      case 'N':
      case 'p':
      case 'P':
      case 'x':
      case 'z':
      case 'F':
        break;
      case 'l':
      case 'L':
      case 'q':
      case 'Q':
        skip_blank();
        digits();
        break;
      // After "a\" and a newline the step of two passes the newline, so the next line is read as
      // text, not as a command.
      case 'a':
      case 'i':
      case 'c':
        // Text to the end of the line; a backslash carries it on.
        while (i < n && t[i] != '\n') i += t[i] == '\\' ? 2 : 1;
        break;
      case ':':
      case 'b':
      case 't':
      case 'T':
      case 'v':
        while (i < n && t[i] != '\n' && t[i] != ';') ++i;
        break;
      case 'r':
      case 'R':
      case 'w':
      case 'W':
        // The file name takes the rest of the line, ";" included.
        to_line_end();
        break;
      case 's': {
        if (i >= n || t[i] == '\n' || t[i] == '\\') return false;
        const char delim = t[i++];
        if (!regex(delim) || !plain(delim)) return false;
        while (i < n) {
          const char f = t[i];
          // This flag runs the pattern space as a shell command after the substitution.
          if (f == 'e') return false;
          if (f == 'w') {
            to_line_end();
            break;
          }
          if (f != 'g' && f != 'p' && f != 'i' && f != 'I' && f != 'm' && f != 'M' &&
              !is_digit(f)) {
            // Any other character is left to the test after the switch, which refuses "s/a/b/k".
            break;
          }
          ++i;
        }
        break;
      }
      case 'y': {
        if (i >= n || t[i] == '\n' || t[i] == '\\') return false;
        const char delim = t[i++];
        if (!plain(delim) || !plain(delim)) return false;
        break;
      }
      default:
        // `e` runs a command; anything else is not a command sed knows.
        return false;
    }
    skip_blank();
    // A command has to be followed by a separator, a "}", a comment or the end: "p;p" passes and
    // "pp" is refused.
    if (i < n && t[i] != ';' && t[i] != '\n' && t[i] != '}' && t[i] != '#') return false;
  }
}

}  // namespace corvane::tools::approval
