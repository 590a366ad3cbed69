// The lexer of the approval check: shell words, operators, quotes,
// substitutions and arithmetic.
#include "services/tools/approval/scanner.hpp"

namespace corvane::tools::approval {

// Turns shell text into tokens, one a call, from pos_ on, leaving pos_ past what was taken.
// Operators become bare kinds; other text goes to read_word, whose helpers for quotes and
// expansions append to the same Word. An expansion leaves a kExpansion byte and flags there, since
// its result is unknown. Commands inside substitutions are scanned at once by inner scanners that
// share this Check, so a finding or a give-up in one also stops the outer loops. Names read in
// arithmetic gather in the Check to be judged later.
Token Scanner::next() {
  while (true) {
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (c == '\\' && at(pos_ + 1) == '\n') {
        pos_ += 2;
      } else {
        break;
      }
    }
    if (pos_ >= s_.size()) return {Kind::kEnd};
    // A "#" opens a comment only where a token would begin; in "a#b" read_word takes it as text.
    // The newline after a comment stays unread, so it still separates commands.
    if (s_[pos_] != '#') break;
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
  }
  const char c = s_[pos_];
  switch (c) {
    case '\n':
      ++pos_;
      return {Kind::kSeparator};
    case ';':
    case '&':
    case '|': {
      ++pos_;
      const char n = at(pos_);
      // Two-character operators are one separator, so "a && b" gives word, separator, word. ";;&"
      // gives two separators in a row.
      if (n == c || (c == ';' && n == '&') || (c == '|' && n == '&')) ++pos_;
      return {Kind::kSeparator};
    }
    case '(':
      ++pos_;
      return {Kind::kOpen};
    case ')':
      ++pos_;
      return {Kind::kClose};
    case '<':
    case '>':
      return redirect();
    default:
      break;
  }
  Token t{Kind::kWord};
  t.word.start = pos_;
  read_word(t.word);
  // A view into s_, valid only while the scanned text lives; for backquotes that text is a local
  // string of backquoted().
  t.word.raw = s_.substr(t.word.start, pos_ - t.word.start);
  // Digits right before "<" or ">" number the redirected descriptor.
  const Word& w = t.word;
  // In "2>out" the word "2" is dropped and the redirection returned instead. "2 >out" keeps it as
  // an argument, because the blank ends the word first, and so does "\2>out", because it is
  // quoted.
  if ((at(pos_) == '<' || at(pos_) == '>') && !w.quoted && !w.text.empty() &&
      std::ranges::all_of(w.text, is_digit)) {
    return redirect();
  }
  return t;
}

Token Scanner::redirect() {
  const char c = s_[pos_];
  const char n = at(pos_ + 1);
  // Here-documents and here-strings feed text the analysis cannot place;
  // process substitutions run commands in a syntax sh does not have.
  if ((c == '<' && n == '<') || n == '(') {
    give_up();
    return {Kind::kEnd};
  }
  ++pos_;
  // Takes the second character of "<&", "<>", ">>", ">&" and ">|". The target is left for the next
  // call: "2>&1" gives a redirection, then the word "1".
  if ((c == '<' && (n == '&' || n == '>')) || (c == '>' && (n == '>' || n == '&' || n == '|'))) {
    ++pos_;
  }
  return {Kind::kRedirect};
}

void Scanner::read_word(Word& w) {
  bool name_so_far = true;  // the text so far could be the NAME of NAME=value
  bool bracket = false;     // an unquoted "[" waits for its "]"
  bool brace = false;       // an unquoted "{" waits for "," or ".." and "}"
  bool brace_list = false;
  if (at(pos_) == '~') w.tilde = true;
  auto literal = [&](char c) {
    if (name_so_far && !(w.text.empty() ? is_name_start(c) : is_name_char(c))) name_so_far = false;
    w.text += c;
    ++pos_;
  };
  // Helpers that give up may leave pos_ where it was, so the done() test is what keeps this loop
  // from running forever.
  while (pos_ < s_.size() && !c_.done()) {
    const char c = s_[pos_];
    if (c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
        c == ')' || c == '<' || c == '>') {
      break;
    }
    // Only the first "=" counts, and only after a plain unquoted name: "PATH+=x" is an assignment,
    // while "1a=b" and "a[0]=b" are not, as "1" and "[" have already cleared name_so_far.
    if (name_so_far && !w.text.empty() && !w.assignment &&
        (c == '=' || (c == '+' && at(pos_ + 1) == '='))) {
      w.assignment = true;
      name_so_far = false;
      const size_t len = c == '+' ? 2 : 1;
      w.text.append(s_.substr(pos_, len));
      pos_ += len;
      continue;
    }
    switch (c) {
      case '\\':
        if (pos_ + 1 >= s_.size()) return give_up();
        // A joined line adds no text and does not count as quoting, so a NAME= split across two
        // lines is still seen as an assignment.
        if (s_[pos_ + 1] == '\n') {
          pos_ += 2;
          continue;
        }
        w.text += s_[pos_ + 1];
        w.quoted = true;
        name_so_far = false;
        pos_ += 2;
        continue;
      case '\'': {
        const auto end = s_.find('\'', pos_ + 1);
        if (end == std::string_view::npos) return give_up();
        w.text.append(s_.substr(pos_ + 1, end - pos_ - 1));
        // Set even for '', so an empty quoted word can be told from one with no text at all.
        w.quoted = true;
        name_so_far = false;
        pos_ = end + 1;
        continue;
      }
      case '"':
        name_so_far = false;
        double_quoted(w);
        continue;
      case '$':
        name_so_far = false;
        dollar(w, false);
        continue;
      case '`':
        name_so_far = false;
        backquoted(w, false);
        continue;
      case '*':
      case '?':
        w.pattern = true;
        break;
      case '[':
        bracket = true;
        break;
      case ']':
        if (bracket) w.pattern = true;
        break;
      case '{':
        brace = true;
        break;
      case ',':
        if (brace) brace_list = true;
        break;
      case '.':
        if (brace && at(pos_ + 1) == '.') brace_list = true;
        break;
      case '}':
        // "{a,b}" and "{1..3}" are patterns; "{}" and "{a}" stay plain text. The marks are not
        // cleared at "}", so "{a},b}" counts as a pattern too.
        if (brace_list) w.pattern = true;
        break;
      default:
        break;
    }
    literal(c);
  }
}

void Scanner::double_quoted(Word& w) {
  ++pos_;
  w.quoted = true;
  while (!c_.done()) {
    if (pos_ >= s_.size()) return give_up();
    const char c = s_[pos_];
    if (c == '"') {
      ++pos_;
      return;
    }
    if (c == '\\') {
      const char n = at(pos_ + 1);
      // Inside double quotes a backslash escapes just these characters. Before any other it stays
      // in the text, so "\n" keeps both characters.
      if (n == '\n') {
        pos_ += 2;
      } else if (n == '$' || n == '`' || n == '"' || n == '\\') {
        w.text += n;
        pos_ += 2;
      } else {
        w.text += c;
        ++pos_;
      }
    } else if (c == '$') {
      dollar(w, true);
    } else if (c == '`') {
      backquoted(w, true);
    } else {
      w.text += c;
      ++pos_;
    }
  }
}

void Scanner::dollar(Word& w, bool in_quotes) {
  const char n = at(pos_ + 1);
  if (n == '(' && at(pos_ + 2) == '(') {
    // Arithmetic: "$((" up to the "))" that closes it.
    int depth = 0;
    // Counting starts at the second "(", so depth reaches 0 at the first of the two closing ")".
    // For "$((1+(2)))" the body is "1+(2)". In "$((a) b)" no ")" follows that point, and the check
    // gives up.
    size_t i = pos_ + 2;
    for (; i < s_.size(); ++i) {
      if (s_[i] == '(') ++depth;
      if (s_[i] == ')' && --depth == 0) break;
    }
    if (i >= s_.size() || at(i + 1) != ')') return give_up();
    const std::string_view body = s_.substr(pos_ + 3, i - pos_ - 3);
    if (body.find("$(") != std::string_view::npos) return give_up();
    arithmetic(body);
    pos_ = i + 2;
    // Not opaque: the result is a number, and the variables behind it are recorded by
    // arithmetic().
    return mark_expansion(w, in_quotes, false);
  }
  if (n == '(') {
    pos_ += 2;
    if (depth_ + 1 > kMaxDepth) return give_up();
    // The inner scanner reads the same text from here on, since only parsing the commands tells
    // which ")" closes the substitution. Its final position is where this word goes on.
    Scanner inner(s_, depth_ + 1, c_, resolve_);
    inner.pos_ = pos_;
    inner.open_tail_ = false;
    inner.script(true);
    pos_ = inner.pos_;
    return mark_expansion(w, in_quotes, true);
  }
  if (n == '{') {
    // The first "}" can be taken as the end because a body holding quotes, backslashes, "$" or
    // another "{" is refused below.
    const auto end = s_.find('}', pos_ + 2);
    if (end == std::string_view::npos) return give_up();
    const std::string_view body = s_.substr(pos_ + 2, end - pos_ - 2);
    // Defaults and patterns may hold quotes and substitutions of their own.
    if (body.find_first_of("$`'\"{\\") != std::string_view::npos || !parameter(body)) {
      return give_up();
    }
    pos_ = end + 1;
    return mark_expansion(w, in_quotes, true);
  }
  if (!in_quotes && (n == '\'' || n == '"')) {
    // $'...' and $"..." mean different things to different shells.
    return give_up();
  }
  // "$[" is old arithmetic; "$~", "$=", "$^" and "$+" are zsh's.
  if (n == '[' || n == '~' || n == '=' || n == '^' || n == '+') return give_up();
  if (is_name_start(n)) {
    pos_ += 2;
    while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
    return mark_expansion(w, in_quotes, true);
  }
  // One digit only: "$10" is "$1" followed by the text "0".
  if (is_digit(n) || (n != '\0' && std::string_view("@*#?-$!").find(n) != std::string_view::npos)) {
    pos_ += 2;
    return mark_expansion(w, in_quotes, true);
  }
  // A "$" that starts no expansion is plain text, as in "a$" or before a single quote inside
  // double quotes.
  w.text += '$';
  ++pos_;
}

// The inside of "${...}": a parameter, then an operator the check knows.
// Substrings and subscripts are arithmetic; indirection, subscripts other
// than numbers, and prompt expansion cannot be checked.
bool Scanner::parameter(std::string_view body) {
  const size_t n = body.size();
  size_t i = 0;
  // "${#a}" is the length of a, but "${#}" alone is the parameter "#", so the sign is skipped only
  // when more follows.
  if (n > 1 && body[0] == '#') i = 1;
  if (i >= n) return false;
  if (is_name_start(body[i])) {
    while (i < n && is_name_char(body[i])) ++i;
  } else if (is_digit(body[i])) {
    while (i < n && is_digit(body[i])) ++i;
  } else if (std::string_view("@*#?-$!").find(body[i]) != std::string_view::npos && i == 0) {
    // Indirection such as "${!a}" gets through here as the parameter "!" and is refused at the
    // end, where "a" is no known operator.
    ++i;
  } else {
    return false;
  }
  if (i < n && body[i] == '[') {
    const auto end = body.find(']', i);
    if (end == std::string_view::npos) return false;
    const std::string_view sub = body.substr(i + 1, end - i - 1);
    if (sub != "@" && sub != "*" && !all_digits(sub)) return false;
    i = end + 1;
  }
  if (i >= n) return true;
  const std::string_view rest = body.substr(i);
  // "${a:1:2}" is a substring whose "1:2" is read as arithmetic, while "${a:-x}" falls through to
  // the operators below. True is returned even if arithmetic() gave up; the Check already holds
  // that.
  if (rest[0] == ':' &&
      (rest.size() == 1 || std::string_view("-=?+").find(rest[1]) == std::string_view::npos)) {
    arithmetic(rest.substr(1));
    return true;
  }
  if (rest[0] == '@') {
    return rest.size() == 2 &&
           std::string_view("QEULuaAKk").find(rest[1]) != std::string_view::npos;
  }
  // Only the operator's first character is tested; the caller has already refused operands with
  // quotes or substitutions.
  return std::string_view(":-=?+%#/^,").find(rest[0]) != std::string_view::npos;
}

void Scanner::backquoted(Word& w, bool in_quotes) {
  std::string body;
  size_t i = pos_ + 1;
  for (; i < s_.size(); ++i) {
    const char c = s_[i];
    if (c == '`') break;
    if (c == '\\' && i + 1 < s_.size()) {
      const char n = s_[i + 1];
      // One level of escaping is removed here, so an escaped inner backquote becomes a plain one
      // that the nested scan reads as a substitution of its own. Other pairs keep their backslash
      // for that scan to interpret.
      if (n == '$' || n == '`' || n == '\\' || (in_quotes && n == '"')) {
        body += n;
      } else {
        body += c;
        body += n;
      }
      ++i;
      continue;
    }
    body += c;
  }
  if (i >= s_.size()) return give_up();
  pos_ = i + 1;
  nested_script(body);
  mark_expansion(w, in_quotes, true);
}

void Scanner::nested_script(std::string_view text) {
  // Each nested scan is one deeper, so text that nests without end stops at kMaxDepth instead of
  // exhausting the stack.
  if (depth_ + 1 > kMaxDepth) return give_up();
  Scanner(text, depth_ + 1, c_, resolve_).script(false);
}

// "((": read as arithmetic by bash; sh reads nested subshells, which the
// scan that follows looks at as commands.
void Scanner::arithmetic_command() {
  int depth = 0;
  // The count needs pos_ on the second "(", the first having been taken. In "((a+1))" it reaches 0
  // at the first closing ")", giving "a+1".
  size_t i = pos_;
  for (; i < s_.size(); ++i) {
    if (s_[i] == '(') ++depth;
    if (s_[i] == ')' && --depth == 0) break;
  }
  if (i >= s_.size() || at(i + 1) != ')') return give_up();
  arithmetic(s_.substr(pos_ + 1, i - pos_ - 1));
  // The span runs from the second "(" to just past the last ")". pos_ does not move, so the same
  // text is still read as commands.
  arithmetic_spans_.emplace_back(pos_, i + 2);
}

// Arithmetic evaluates the text of variables it names, array subscripts
// included, so a subscript or a value the line does not show may run
// commands. Names are checked once the whole line is read.
void Scanner::arithmetic(std::string_view body) {
  for (size_t i = 0; i < body.size() && !c_.done();) {
    const char c = body[i];
    if (c == '[' || c == '\'' || c == '"' || c == '`' || c == '\\') return give_up();
    if (c == '$') {
      const char n = i + 1 < body.size() ? body[i + 1] : '\0';
      if (n == '{') {
        const auto end = body.find('}', i);
        if (end == std::string_view::npos) return give_up();
        std::string_view name = body.substr(i + 2, end - i - 2);
        if (name.starts_with('#')) name.remove_prefix(1);
        // Operators inside the braces are refused: "${#a}" records a, but "${a:-1}" gives up.
        if (!is_name(name)) return give_up();
        c_.arithmetic.insert(std::string(name));
        i = end + 1;
      } else if (is_name_start(n)) {
        size_t j = i + 1;
        while (j < body.size() && is_name_char(body[j])) ++j;
        c_.arithmetic.insert(std::string(body.substr(i + 1, j - i - 1)));
        i = j;
      } else if (n == '#' || n == '?' || n == '$' || n == '!') {
        // These expand to numbers the shell keeps itself, so there is no variable to record.
        i += 2;
      } else {
        // Positional parameters, "$(" and the rest.
        return give_up();
      }
    } else if (is_digit(c)) {
      while (i < body.size() && (is_name_char(body[i]) || body[i] == '#')) ++i;
    } else if (is_name_start(c)) {
      size_t j = i;
      while (j < body.size() && is_name_char(body[j])) ++j;
      // Names being assigned are recorded too, as in "i=5". In "x+16#ff" only x is, because the
      // digit branch takes "16#ff" whole.
      c_.arithmetic.insert(std::string(body.substr(i, j - i)));
      i = j;
    } else {
      ++i;
    }
  }
}

}  // namespace corvane::tools::approval
