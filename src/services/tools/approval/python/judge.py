# What the deletion guard judges: whether a command may start without the
# user's approval, by the rules of the shell tool's own check. `judge(rules,
# environ)` answers the judgement the hook (hook.py) calls; it runs in the
# hook's namespace and, as the hook, captures everything it uses, so that
# code running later cannot swap a module function or a builtin under it.
def judge(rules, environ):
    import sys
    import posix

    enc = sys.getfilesystemencoding()
    lstat, stat, readlink, listdir = posix.lstat, posix.stat, posix.readlink, posix.listdir
    access, p_open, p_read, p_close = posix.access, posix.open, posix.read, posix.close
    O_RDONLY, O_CLOEXEC, X_OK = posix.O_RDONLY, posix.O_CLOEXEC, posix.X_OK
    S_IFMT, S_IFLNK, S_IFREG = 0o170000, 0o120000, 0o100000

    # The rules of the shell tool's own check, one a line: its key, then its
    # words. Interpreters and git rules come one a line under the same key;
    # "-" stands for an empty field, "," joins the words of a field.
    lists, rows = {}, {"interpreter": [], "git_rule": []}
    for rule in rules.split("\n"):
        rule_key, _, rule_words = rule.partition(" ")
        if rule_key in rows:
            rows[rule_key].append([() if w == "-" else tuple(w.split(","))
                                   for w in rule_words.split()])
        else:
            lists[rule_key] = rule_words.split()

    def letters(field):
        return "".join(field)

    # The programs the shell tool runs only with approval: whole names, and
    # beginnings of names.
    deleting = frozenset(lists["deleting"])
    prefixes = tuple(lists["prefixes"])
    shells = frozenset(lists["shells"])
    # Programs that hand a text to a shell, or split it into a command.
    string_runners = shells | frozenset(lists["string_runners"])
    # Programs that start the program named after their options, and those
    # that run others in ways not followed here.
    wrappers = frozenset(lists["wrappers"])
    opaque = frozenset(lists["opaque"])
    # Interpreters: the option letters that take inline code, those that
    # take another value, the long options that carry code and those that
    # only inform.
    inline = {}
    for name, code, valued, long_code, info in rows["interpreter"]:
        inline[name[0]] = (letters(code), letters(valued), frozenset(long_code), frozenset(info))
    any_long_code = frozenset(lists["any_long_code"])
    pythons = frozenset(lists["pythons"])
    awks = frozenset(lists["awks"])
    awk_code_files = frozenset(lists["awk_code_files"])
    awk_starters = tuple(lists["awk_starters"])
    seds = frozenset(lists["seds"])
    sed_code_files = frozenset(lists["sed_code_files"])
    git_value_options = frozenset(lists["git_value_options"])
    git_flag_options = frozenset(lists["git_flag_options"])
    git_query_options = frozenset(lists["git_query_options"])
    git_commands = frozenset(lists["git_commands"])
    git_config_reading = frozenset(lists["git_config_reading"])
    git_config_writing = frozenset(lists["git_config_writing"])
    git_config_value_options = frozenset(lists["git_config_value_options"])
    git_rules = [(sub[0], first, letters(short), words, bool(force), letters(except_short),
                  except_words)
                 for sub, _, first, short, words, force, except_short, except_words
                 in rows["git_rule"]]
    # Shell words the line scan does not follow.
    unfollowed = frozenset(
        "eval alias trap hash coproc mapfile readarray enable fc bind".split())
    # Keywords and builtins after which a command word still follows.
    leaders = frozenset("command builtin exec then do else elif if while until ! { time".split())
    # Variables through which a started program runs other code: by name, and
    # by beginning but for the plain ones.
    risky = frozenset(lists["risky"])
    risky_prefixes = tuple(lists["risky_prefixes"])
    plain_names = frozenset(lists["plain"])
    safe_chars = frozenset("-_./=:,+@%^")
    # Modules through which code calls into C libraries, past the hook,
    # refused when imported. ctypes is refused when it finds or calls a C
    # function instead (see `native_use`): numpy and the libraries built on it
    # import it without calling anything.
    native = frozenset(("cffi", "_cffi_backend"))
    native_uses = frozenset(
        ("ctypes.dlsym", "ctypes.dlsym/handle", "ctypes.call_function", "ctypes.cdata",
         "ctypes.cdata/buffer"))

    # What the judgement of a start found that needs approval: the first
    # thing noted, which is the innermost.
    finding = [None]

    def no(what):
        if finding[0] is None:
            finding[0] = what
        return False

    # No code of the caller may run inside the hook: values are looked at by
    # their exact type, never through their own methods.

    def text(value):
        """The text a str or bytes value holds (what the system is given, not
        what methods of a subclass say); None for anything else."""
        kind = type(value)
        if kind is str or issubclass(kind, str):
            return str.__str__(value)
        if kind is bytes or issubclass(kind, bytes):
            return bytes.decode(value, enc, "surrogateescape")
        return None

    def number(value):
        """`value` when it is a plain int (not a bool), else None."""
        return value if type(value) is int else None

    def is_risky(name):
        return name in risky or (name.startswith(risky_prefixes) and name not in plain_names)

    # The variables above and HOME: as the process started, and as it has
    # set them since.
    start_env = {}
    for key, value in environ.items():
        name = text(key)
        if is_risky(name) or name == "HOME":
            start_env[name] = text(value)
    current_env = dict(start_env)

    def absolute(path, cwd):
        if path.startswith("/"):
            return path
        if cwd is None:
            return None
        return cwd.rstrip("/") + "/" + path

    def realpath(path):
        """`path` (absolute) with every link followed; None on a link loop."""
        todo = [p for p in path.split("/") if p and p != "."]
        todo.reverse()
        done, hops = [], 0
        while todo:
            component = todo.pop()
            if component == "..":
                if done:
                    done.pop()
                continue
            candidate = "/" + "/".join(done + [component])
            try:
                st = lstat(candidate)
            except (OSError, ValueError):
                done.append(component)
                continue
            if st.st_mode & S_IFMT == S_IFLNK:
                hops += 1
                if hops > 40:
                    return None
                target = text(readlink(candidate))
                if target.startswith("/"):
                    done = []
                more = [p for p in target.split("/") if p and p != "."]
                more.reverse()
                todo.extend(more)
                continue
            done.append(component)
        return "/" + "/".join(done)

    def base(path):
        return path.rstrip("/").rpartition("/")[2]

    # A place is (PATH folders, working folder or None when unknown, HOME).

    def resolve(word, place):
        """The file a program word starts, or None."""
        paths, cwd, home = place
        if (word == "~" or word.startswith("~/")) and home:
            word = home + word[1:]
        if "/" in word:
            return absolute(word, cwd)
        if not word or word in (".", ".."):
            return None
        for folder in paths:
            folder = absolute(folder or ".", cwd)
            if folder is None:
                continue
            candidate = folder.rstrip("/") + "/" + word
            try:
                st = stat(candidate)
            except (OSError, ValueError):
                continue
            if st.st_mode & S_IFMT == S_IFREG and access(candidate, X_OK):
                return candidate
        return None

    def is_deleting(name):
        return name in deleting or (bool(prefixes) and name.startswith(prefixes))

    # The files of the deleting programs, to know them under other names.
    deleting_ids, deleting_sizes = set(), {}

    def read_all(path, limit):
        fd = p_open(path, O_RDONLY | O_CLOEXEC)
        try:
            chunks, size = [], 0
            while size <= limit:
                chunk = p_read(fd, 1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
                size += len(chunk)
            return b"".join(chunks) if size <= limit else None
        finally:
            p_close(fd)

    def same_as_deleting(path, st):
        """Whether the file at `path` is a deleting program: a link or a copy."""
        if (st.st_dev, st.st_ino) in deleting_ids:
            return True
        if st.st_mode & S_IFMT != S_IFREG or st.st_size not in deleting_sizes:
            return False
        data = read_all(path, st.st_size)
        return any(data == read_all(other, st.st_size) for other in deleting_sizes[st.st_size])

    def names(word, place):
        """The names `word` goes by as a program: as written, after an "=",
        and what it resolves to; "\\0" for a file that is a deleting program
        under another name. None for a word that cannot be placed."""
        found = {base(word)}
        if "=" in word:
            found.add(base(word.rpartition("=")[2]))
        if place[1] is None and "/" in word and not word.startswith(("/", "~")):
            return None
        target = resolve(word, place)
        if target is not None:
            real = realpath(target)
            if real is None:
                return None
            found.add(base(real))
            try:
                if same_as_deleting(target, stat(target)):
                    found.add("\0")
            except (OSError, ValueError):
                pass
        return found

    def family(name):
        short = name.rstrip("0123456789.")
        return short if short in inline else name

    folders = ["/bin", "/usr/bin", "/sbin", "/usr/sbin", "/usr/local/bin"]
    folders += [f for f in (start_env.get("PATH") or "").split(":") if f.startswith("/")]
    for name in deleting:
        for folder in folders:
            try:
                st = stat(folder + "/" + name)
            except (OSError, ValueError):
                continue
            # A program reached through a link to a binary shared by many
            # tools is known by its names alone.
            if base(realpath(folder + "/" + name) or "") != name:
                continue
            if (st.st_dev, st.st_ino) not in deleting_ids and st.st_mode & S_IFMT == S_IFREG:
                deleting_ids.add((st.st_dev, st.st_ino))
                deleting_sizes.setdefault(st.st_size, []).append(folder + "/" + name)

    separators = " \t\n;&|<>"

    def split_line(line):
        """The words of a shell line (each with whether it holds an unquoted
        pattern) and None for every command separator; None when the line
        uses expansions, substitutions, subshells or here-documents."""
        out, cur, glob, i, n = [], None, False, 0, len(line)
        while i < n:
            c = line[i]
            if c in separators:
                if cur is not None:
                    out.append(("".join(cur), glob))
                    cur, glob = None, False
                if line.startswith("<<", i):
                    return None
                if c not in " \t":
                    out.append(None)
                i += 1
                continue
            if c == "#" and cur is None:
                end = line.find("\n", i)
                i = n if end < 0 else end
                continue
            if c in "$`()":
                return None
            if c in "{}" and not (cur is None and (i + 1 == n or line[i + 1] in separators)):
                return None
            if cur is None:
                cur = []
            if c == "'":
                end = line.find("'", i + 1)
                if end < 0:
                    return None
                cur.append(line[i + 1:end])
                i = end + 1
                continue
            if c == '"':
                i += 1
                while i < n and line[i] != '"':
                    d = line[i]
                    if d in "$`":
                        return None
                    if d == "\\" and i + 1 < n and line[i + 1] in '$`"\\\n':
                        if line[i + 1] != "\n":
                            cur.append(line[i + 1])
                        i += 2
                        continue
                    cur.append(d)
                    i += 1
                if i >= n:
                    return None
                i += 1
                continue
            if c == "\\":
                if i + 1 < n and line[i + 1] != "\n":
                    cur.append(line[i + 1])
                i += 2
                continue
            if c in "*?[":
                glob = True
            cur.append(c)
            i += 1
        if cur is not None:
            out.append(("".join(cur), glob))
        return out

    def matches(pattern, name):
        """Shell pattern matching of one path component."""
        p = s = 0
        star, mark = -1, 0
        while s < len(name):
            if p < len(pattern) and pattern[p] == "*":
                star, mark, p = p, s, p + 1
                continue
            if p < len(pattern):
                ok, after = one_char(pattern, p, name[s])
                if ok:
                    p, s = after, s + 1
                    continue
            if star < 0:
                return False
            mark += 1
            p, s = star + 1, mark
        while p < len(pattern) and pattern[p] == "*":
            p += 1
        return p == len(pattern)

    def one_char(pattern, p, ch):
        c = pattern[p]
        if c == "?":
            return True, p + 1
        if c != "[":
            return c == ch, p + 1
        k = p + 1
        negate = k < len(pattern) and pattern[k] in "!^"
        if negate:
            k += 1
        hit, first = False, True
        while k < len(pattern) and (first or pattern[k] != "]"):
            first = False
            if k + 2 < len(pattern) and pattern[k + 1] == "-" and pattern[k + 2] != "]":
                hit = hit or pattern[k] <= ch <= pattern[k + 2]
                k += 3
            else:
                hit = hit or pattern[k] == ch
                k += 1
        if k >= len(pattern):
            return c == ch, p + 1
        return hit != negate, k + 1

    def expand(word, cwd):
        """The names a pattern word stands for; None when it cannot be told."""
        folder, _, pattern = word.rpartition("/")
        if any(c in folder for c in "*?["):
            return None
        where = absolute(folder or ".", cwd) if not word.startswith("/") else (folder or "/")
        if where is None:
            return None
        try:
            entries = listdir(where)
        except (OSError, ValueError):
            return [word]
        found = [e for e in entries
                 if (pattern.startswith(".") or not e.startswith(".")) and matches(pattern, e)]
        if not found:
            return [word]
        prefix = folder + "/" if "/" in word else ""
        return [prefix + e for e in found]

    def line_ok(line, place, depth):
        """Whether a shell line may run."""
        tokens = split_line(line)
        if tokens is None or depth > 6:
            return no(line.strip())
        paths, cwd, home = place
        words, at_command, sourcing = [], True, False
        for token in tokens:
            if token is None:
                at_command, sourcing = True, False
                continue
            word, glob = token
            if word in unfollowed or "$(" in word or "${" in word or "`" in word:
                return no(word)
            if sourcing:
                if not file_ok(word, (paths, cwd, home), depth + 1):
                    return no(word)
                sourcing = False
            if at_command:
                if word in (".", "source"):
                    sourcing = True
                elif word in ("cd", "pushd", "popd"):
                    cwd = None
                elif word not in leaders and not (
                        "=" in word and word.partition("=")[0].isidentifier()):
                    at_command = False
            if glob:
                expanded = expand(word, cwd)
                if expanded is None:
                    return no(word)
                words.extend(expanded)
            else:
                words.append(word)
            if sourcing and token is tokens[-1]:
                return no(word)
        return words_ok(words, (paths, cwd, home), depth, ())

    def file_ok(path, place, depth):
        """Whether the shell text in file `path` may run."""
        where = absolute(path, place[1])
        if where is None:
            return False
        try:
            fd = p_open(where, O_RDONLY | O_CLOEXEC)
        except (OSError, ValueError):
            return False
        try:
            data = p_read(fd, 1 << 20)
            if p_read(fd, 1):
                return False
        except OSError:
            return False
        finally:
            p_close(fd)
        return line_ok(bytes.decode(data, enc, "surrogateescape"), place, depth)

    def inline_ok(words, i, spec, python_like):
        """Whether the interpreter at `i` runs a named script or module."""
        code, valued, long_code, info = spec
        informative = False
        j = i + 1
        while j < len(words):
            word = words[j]
            if word == "-":
                return False
            if word == "--":
                return j + 1 < len(words)
            if word.startswith("--"):
                name = word.partition("=")[0]
                if name in long_code or name in any_long_code:
                    return False
                informative = informative or word in info
            elif word.startswith("-") and len(word) > 1:
                if python_like and word == "-m":
                    return True
                if word in info:
                    informative = True
                elif any(c in code for c in word[1:]):
                    return False
                elif word[1] in valued:
                    j += 2 if len(word) == 2 else 1
                    continue
            else:
                return True
            j += 1
        return informative

    def sed_ok(rest):
        for word in rest:
            if word in sed_code_files or word.partition("=")[0] in sed_code_files:
                return False
            if word.startswith("--expression="):
                word = word[len("--expression="):]
            elif word.startswith("--"):
                continue
            elif word.startswith("-"):
                # Short options up to the in-place suffix; a script or file
                # name may follow the letter at once.
                at = 1
                while at < len(word) and word[at] not in "ief":
                    at += 1
                if at < len(word) and word[at] == "f":
                    return False
                if at == len(word) or word[at] == "i":
                    continue
                word = word[at + 1:]
            for k, c in enumerate(word):
                if c == "e" and (k == 0 or not word[k - 1].isalpha()) and (
                        k + 1 == len(word) or not word[k + 1].isalpha()):
                    return False
        return True

    def awk_ok(rest):
        for word in rest:
            if word in awk_code_files or word.partition("=")[0] in awk_code_files or (
                    word.startswith("-f") and not word.startswith("--")):
                return False
            if any(starter in word for starter in awk_starters):
                return False
        return True

    def long_option(word, full):
        """`word` is the long option `full` or a beginning of it getopt takes,
        with or without "=value"."""
        name = word.partition("=")[0]
        return len(name) > 3 and name.startswith("--") and full.startswith(name)

    def git_matches(arg, short, words):
        if short and len(arg) >= 2 and arg[0] == "-" and arg[1] != "-" and any(
                c in short for c in arg[1:]):
            return True
        if arg in words or (arg.startswith("+") and "+" in words):
            return True
        return any(w.startswith("--") and long_option(arg, w) for w in words)

    def git_ok(rest):
        """Whether git with the arguments `rest` neither takes work away nor
        runs a program it is given, by the rules of the shell tool."""
        k = 0
        while k < len(rest):
            word = rest[k]
            if word in git_value_options:
                k += 2
                continue
            if (word.startswith("--") and word.partition("=")[0] in git_value_options) or (
                    word in git_flag_options):
                k += 1
                continue
            if word in git_query_options:
                return True
            if word.startswith("-"):
                return False
            break
        if k >= len(rest):
            return True
        sub, args = rest[k], rest[k + 1:]
        if sub == "config":
            return git_config_ok(args) or no("git config")
        for rule_sub, first, short, words, force, except_short, except_words in git_rules:
            if rule_sub not in ("*", sub):
                continue
            if first:
                option_first = not args or args[0].startswith("-")
                if not ("-" in first if option_first else args[0] in first):
                    continue
            if (short or words) and not any(git_matches(a, short, words) for a in args):
                continue
            if force and not any(git_matches(a, "f", ("--force",)) for a in args):
                continue
            if (except_short or except_words) and any(
                    git_matches(a, except_short, except_words) for a in args):
                continue
            return no("git " + sub)
        return sub in git_commands or no("git " + sub)

    def git_config_ok(args):
        """Whether git config only reads: setting configuration may define
        aliases, pagers and hooks that later runs start."""
        if args and args[0] in git_config_reading:
            return True
        positional, reading, k = 0, False, 0
        while k < len(args):
            word = args[k]
            if word in git_config_writing:
                return False
            if word in git_config_value_options:
                k += 2
                continue
            if word.startswith("--get") or word in ("-l", "--list"):
                reading = True
            elif not word.startswith("-"):
                positional += 1
            k += 1
        return reading or positional < 2

    def words_ok(words, place, depth, program_names):
        """Whether a command made of `words` may start without approval.
        Every word counts as a possible program (wrappers are many); shells,
        interpreters and a few programs that run code are looked into.
        `program_names` are further names of the first word."""
        if depth > 6:
            return no(" ".join(words))
        known = []
        # Whether the word is where a program is named: the first, and the
        # first word after a wrapper that is no option, number or assignment.
        program_at = True
        for k, word in enumerate(words):
            found = names(word, place)
            if found is None:
                return no(word)
            if k == 0:
                for extra in program_names:
                    more = names(extra, place)
                    if more is None:
                        return no(extra)
                    found |= more
            if "\0" in found or any(is_deleting(n) for n in found):
                return no(min([n for n in found if is_deleting(n)] or [base(word)]))
            head = word.partition("=")[0]
            if "=" in word and (is_risky(head) or "BASH_FUNC_" in word):
                return no(head)
            kinds = {family(n) for n in found}
            if program_at and not (word.startswith("-") or word.isdigit() or (
                    "=" in word and head.isidentifier())):
                if any(n in opaque or n.rstrip("0123456789.-_") in opaque for n in found):
                    return no(base(word))
                program_at = False
            if kinds & wrappers:
                program_at = True
            known.append(kinds)
        strings = False
        for i, kinds in enumerate(known):
            rest = words[i + 1:]
            program = base(words[i])
            if kinds & shells:
                strings = True
                if not shell_ok(words, i, place, depth):
                    return no(program)
            if kinds & string_runners:
                strings = True
                if "env" in kinds and any(w in ("-C", "--chdir") or w.startswith("--chdir=")
                                          for w in rest):
                    return no(program)
            for kind in kinds:
                if kind in inline and not inline_ok(words, i, inline[kind], kind in pythons):
                    return no(program)
            if "deno" in kinds and "eval" in rest:
                return no(program)
            if kinds & awks and not awk_ok(rest):
                return no(program)
            if kinds & seds and not sed_ok(rest):
                return no(program)
            if "git" in kinds and not git_ok(rest):
                return no("git")
            if "rsync" in kinds and any(w.startswith(("--delete", "--remove-source-files"))
                                        for w in rest):
                return no(program)
            if "find" in kinds and ("-delete" in rest or any(
                    a in ("-exec", "-execdir", "-ok", "-okdir") and "{}" in b
                    for a, b in zip(rest, rest[1:]))):
                return no(program)
            if "xargs" in kinds and any(w.startswith(("-I", "-i", "--replace")) for w in rest):
                return no(program)
        if strings:
            for word in words:
                if any(not (c.isalnum() or c in safe_chars) for c in word):
                    if not line_ok(word, place, depth + 1):
                        return no(word)
        return True

    def shell_ok(words, i, place, depth):
        """Whether the shell at `i` runs a text of the command or a script
        file that may run; a shell reading standard input cannot be judged."""
        j = i + 1
        while j < len(words):
            word = words[j]
            if word == "--":
                j += 1
                break
            if word[:1] not in ("-", "+") or word in ("-", "+"):
                break
            if word in ("--rcfile", "--init-file") or word.startswith(("--rcfile=", "--init-file=")):
                return False
            if not word.startswith("--") and "s" in word[1:]:
                return False
            if not word.startswith("--") and "c" in word[1:]:
                return True
            if word in ("-o", "+o", "-O", "+O"):
                j += 1
            j += 1
        if j >= len(words) or words[j] == "-":
            return False
        return file_ok(words[j], place, depth + 1)

    def env_ok(pairs):
        """Whether a child environment keeps the variables through which
        programs run other code as they were when this process started."""
        if pairs is None:
            pairs = current_env
        for key, value in pairs.items():
            if is_risky(key) and key != "PATH" and start_env.get(key) != value:
                return no(key)
        return True

    def search_path(pairs):
        value = (current_env if pairs is None else pairs).get("PATH")
        return (value if value is not None else "/bin:/usr/bin").split(":")

    def start_refusal(argv, pairs, cwd, program_names):
        """None when a program may start with `argv`, in an environment of
        `pairs` (None: this process's) and in folder `cwd`; else what the
        start holds that needs approval: a program, a variable, shell text."""
        finding[0] = None
        if pairs is False:
            return "env"
        if env_ok(pairs):
            paths = search_path(pairs)
            if pairs is not None:
                paths = paths + search_path(None)
            home = (current_env if pairs is None else pairs).get("HOME")
            if words_ok(argv or [""], (paths, cwd, home), 0, program_names):
                return None
        return finding[0] or base(argv[0] if argv else "") or "?"

    def native_module(name):
        """The module of those that call into C libraries that importing
        `name` loads; None for any other."""
        top = name.partition(".")[0]
        return top if top in native else None

    def native_use(event):
        """Whether the audit event `event` is ctypes finding or calling a C
        function, or taking memory at an address."""
        return event in native_uses

    def watches_env(name):
        """Whether start_ok needs to know the variable `name` as it changes."""
        return is_risky(name) or name == "HOME"

    return {"text": text, "number": number, "absolute": absolute, "realpath": realpath,
            "start_refusal": start_refusal, "native_module": native_module,
            "native_use": native_use, "watches_env": watches_env, "current_env": current_env}
