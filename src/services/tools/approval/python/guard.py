# The deletion guard: `install(marker, rules)` puts in place an audit hook
# that ends the process when the code deletes, moves or truncates what it did
# not make, or starts a program the shell tool would run only with approval.
# It runs in a namespace of its own.
def install(marker, rules):
    # Everything the hook uses is captured here, so that code running later
    # cannot swap a module function or a builtin under it.
    import sys
    import posix
    import _thread

    audit = sys.audit
    getpid = posix.getpid
    enc = sys.getfilesystemencoding()
    lstat, stat, readlink, listdir, getcwd = (
        posix.lstat, posix.stat, posix.readlink, posix.listdir, posix.getcwd)
    access, fspath, p_open, p_read, p_write, p_close, p_exit = (
        posix.access, posix.fspath, posix.open, posix.read, posix.write,
        posix.close, posix._exit)
    O_CREAT, X_OK = posix.O_CREAT, posix.X_OK
    O_WRONLY, O_RDONLY, O_TRUNC = posix.O_WRONLY, posix.O_RDONLY, posix.O_TRUNC
    O_NOFOLLOW, O_CLOEXEC = posix.O_NOFOLLOW, posix.O_CLOEXEC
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
    for key, value in posix.environ.items():
        name = text(key)
        if is_risky(name) or name == "HOME":
            start_env[name] = text(value)
    current_env = dict(start_env)

    # What the code printed before a refusal still goes out (not from a
    # forked child, which holds a copy of the same buffers).
    flushes = [stream.flush for stream in (sys.stdout, sys.stderr) if stream is not None]
    first_pid = getpid()

    def refuse(kind):
        """Notes why in the marker file and ends the process at once."""
        try:
            fd = p_open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0o600)
            p_write(fd, str.encode(kind))
            p_close(fd)
            if getpid() == first_pid:
                for flush in flushes:
                    try:
                        flush()
                    except BaseException:
                        pass
        finally:
            p_exit(1)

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
            return False
        paths, cwd, home = place
        words, at_command, sourcing = [], True, False
        for token in tokens:
            if token is None:
                at_command, sourcing = True, False
                continue
            word, glob = token
            if word in unfollowed or "$(" in word or "${" in word or "`" in word:
                return False
            if sourcing:
                if not file_ok(word, (paths, cwd, home), depth + 1):
                    return False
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
                    return False
                words.extend(expanded)
            else:
                words.append(word)
            if sourcing and token is tokens[-1]:
                return False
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
            return git_config_ok(args)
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
            return False
        return sub in git_commands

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
            return False
        known = []
        # Whether the word is where a program is named: the first, and the
        # first word after a wrapper that is no option, number or assignment.
        program_at = True
        for k, word in enumerate(words):
            found = names(word, place)
            if found is None:
                return False
            if k == 0:
                for extra in program_names:
                    more = names(extra, place)
                    if more is None:
                        return False
                    found |= more
            if "\0" in found or any(is_deleting(n) for n in found):
                return False
            head = word.partition("=")[0]
            if "=" in word and (is_risky(head) or "BASH_FUNC_" in word):
                return False
            kinds = {family(n) for n in found}
            if program_at and not (word.startswith("-") or word.isdigit() or (
                    "=" in word and head.isidentifier())):
                if any(n in opaque or n.rstrip("0123456789.-_") in opaque for n in found):
                    return False
                program_at = False
            if kinds & wrappers:
                program_at = True
            known.append(kinds)
        strings = False
        for i, kinds in enumerate(known):
            rest = words[i + 1:]
            if kinds & shells:
                strings = True
                if not shell_ok(words, i, place, depth):
                    return False
            if kinds & string_runners:
                strings = True
                if "env" in kinds and any(w in ("-C", "--chdir") or w.startswith("--chdir=")
                                          for w in rest):
                    return False
            for kind in kinds:
                if kind in inline and not inline_ok(words, i, inline[kind], kind in pythons):
                    return False
            if "deno" in kinds and "eval" in rest:
                return False
            if kinds & awks and not awk_ok(rest):
                return False
            if kinds & seds and not sed_ok(rest):
                return False
            if "git" in kinds and not git_ok(rest):
                return False
            if "rsync" in kinds and any(w.startswith(("--delete", "--remove-source-files"))
                                        for w in rest):
                return False
            if "find" in kinds and ("-delete" in rest or any(
                    a in ("-exec", "-execdir", "-ok", "-okdir") and "{}" in b
                    for a, b in zip(rest, rest[1:]))):
                return False
            if "xargs" in kinds and any(w.startswith(("-I", "-i", "--replace")) for w in rest):
                return False
        if strings:
            for word in words:
                if any(not (c.isalnum() or c in safe_chars) for c in word):
                    if not line_ok(word, place, depth + 1):
                        return False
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

    def env_pairs(env):
        """The variables of an environment argument; None when they cannot be
        read reliably."""
        if env is None:
            return None
        if env is os_environ[0]:
            return dict(current_env)
        if type(env) is not dict:
            return False
        pairs = {}
        for key, value in env.items():
            key, value = text(key), text(value)
            if key is None or value is None:
                return False
            pairs[key] = value
        return pairs

    def env_list_pairs(entries):
        pairs = {}
        for entry in entries:
            key, _, value = bytes.decode(entry, enc, "surrogateescape").partition("=")
            pairs[key] = value
        return pairs

    def env_ok(pairs):
        """Whether a child environment keeps the variables through which
        programs run other code as they were when this process started."""
        if pairs is None:
            pairs = current_env
        for key, value in pairs.items():
            if is_risky(key) and key != "PATH" and start_env.get(key) != value:
                return False
        return True

    def search_path(pairs):
        value = (current_env if pairs is None else pairs).get("PATH")
        return (value if value is not None else "/bin:/usr/bin").split(":")

    def start_ok(argv, pairs, cwd, program_names):
        """Whether a program may start with `argv`, in an environment of
        `pairs` (None: this process's) and in folder `cwd`."""
        if pairs is False or not env_ok(pairs):
            return False
        paths = search_path(pairs)
        if pairs is not None:
            paths = paths + search_path(None)
        home = (current_env if pairs is None else pairs).get("HOME")
        return words_ok(argv or [""], (paths, cwd, home), 0, program_names)

    # Files and folders this process made, by (real folder, name): their
    # identity once they exist. A removal is let through only for these.
    created = {}
    pending = []

    def key_of(path, dir_fd):
        path = text(path)
        if path is None or not path:
            return None
        dir_fd = number(dir_fd)
        if path.startswith("/"):
            full = path
        elif dir_fd is not None and dir_fd >= 0:
            full = text(readlink("/proc/self/fd/%d" % dir_fd)) + "/" + path
        else:
            full = getcwd() + "/" + path
        folder, _, name = full.rstrip("/").rpartition("/")
        if name in ("", ".", ".."):
            return None
        folder = realpath(folder or "/")
        return None if folder is None else (folder, name)

    def identity(key):
        try:
            st = lstat(key[0].rstrip("/") + "/" + key[1])
        except (OSError, ValueError):
            return None
        return st.st_dev, st.st_ino

    def settle():
        while pending:
            key = pending.pop()
            found = identity(key)
            if found is not None:
                created[key] = found

    def note_created(path, dir_fd):
        key = key_of(path, dir_fd) if text(path) is not None else None
        if key is not None and identity(key) is None:
            pending.append(key)

    def own(path, dir_fd):
        """The key of `path` when this process made what is there now."""
        key = key_of(path, dir_fd) if text(path) is not None else None
        if key is None or key not in created or created[key] != identity(key):
            return None
        return key

    os_environ = [None]
    originals = {}

    def plain(value):
        """`value` when only plain data is in it (None, bool, int, or a list or
        tuple of ints), so that passing it on runs no code of the caller."""
        kind = type(value)
        if value is None or kind is bool or kind is int:
            return value
        if (kind is tuple or kind is list) and all(type(v) is int for v in value):
            return tuple(value) if kind is tuple else list(value)
        raise TypeError

    def run_fork_exec(box, call):
        """Judges, then runs, a call of the low-level process starter with the
        very arguments it was judged on. Its answer or error goes to `box`."""
        def as_bytes(value):
            found = text(value)
            if found is None:
                raise TypeError
            return str.encode(found, enc, "surrogateescape")
        try:
            if type(box) is not list or type(call) is not tuple:
                raise TypeError
            argv = [as_bytes(v) for v in plain_sequence(call[0])]
            programs = [as_bytes(v) for v in plain_sequence(call[1])]
            cwd = None if call[4] is None else as_bytes(call[4])
            env = None if call[5] is None else [as_bytes(v) for v in plain_sequence(call[5])]
            # preexec_fn and the like would run code of the caller in here.
            rest = [plain(v) for v in call[2:4] + call[6:]]
            pairs = None if env is None else env_list_pairs(env)
            folder = getcwd() if cwd is None else absolute(text(cwd), getcwd())
            ok = start_ok([text(v) for v in argv], pairs, folder, [text(p) for p in programs])
        except Exception:
            ok = False
        if not ok:
            refuse("subprocess")
        try:
            pid = originals["fork_exec"](argv, programs, rest[0], rest[1], cwd, env, *rest[2:])
            list.append(box, (True, pid))
        except BaseException as error:
            error.__traceback__ = error.__context__ = error.__cause__ = None
            list.append(box, (False, error))

    def plain_sequence(value):
        if type(value) not in (list, tuple):
            raise TypeError
        return list(value)

    # Events that only keep the records up to date; any other watched event
    # ends the run when it cannot be judged.
    bookkeeping = frozenset((
        "open", "os.mkdir", "os.link", "os.symlink", "os.putenv", "os.unsetenv"))
    # Ways to the objects of this guard (and from there around it).
    introspection = frozenset((
        "gc.get_objects", "gc.get_referrers", "gc.get_referents", "sys._current_frames"))
    watched = bookkeeping | introspection | frozenset((
        "os.remove", "os.rmdir", "shutil.rmtree", "os.rename", "os.truncate", "os.system",
        "os.exec", "os.posix_spawn", "import", "guard.fork_exec", "sys._getframe",
        "object.__getattr__"))
    # Threads now inside the hook, by how deep: code that runs there anyway
    # (a finalizer, say) must not get at the hook's frame.
    busy = {}
    ident = _thread.get_ident

    def handle(event, args):
        if event in introspection:
            refuse("introspection")
        if event in ("sys._getframe", "object.__getattr__"):
            if busy.get(ident(), 0) > 1:
                refuse("introspection")
            return
        if event == "import":
            if text(args[0]) == "_posixsubprocess" and "fork_exec" in originals:
                refuse("subprocess")
            return
        settle()
        if event == "guard.fork_exec":
            run_fork_exec(args[0], args[1])
        elif event == "open":
            flags = number(args[2])
            if flags is not None and flags & O_CREAT:
                note_created(args[0], None)
        elif event == "os.mkdir":
            note_created(args[0], args[2] if len(args) > 2 else None)
        elif event in ("os.putenv", "os.unsetenv"):
            name = text(args[0])
            if name is not None and (is_risky(name) or name == "HOME"):
                if event == "os.putenv":
                    current_env[name] = text(args[1])
                else:
                    current_env.pop(name, None)
        elif event in ("os.remove", "os.rmdir"):
            key = own(args[0], args[1] if len(args) > 1 else None)
            if key is None:
                refuse(event)
            del created[key]
        elif event == "os.rename":
            # os.rename, os.replace and shutil.move: the file leaves its name
            # and may take the place of another.
            source = own(args[0], args[2] if len(args) > 2 else None)
            target_dir_fd = args[3] if len(args) > 3 else None
            target = key_of(args[1], target_dir_fd)
            if source is None or target is None:
                refuse(event)
            if identity(target) is not None and own(args[1], target_dir_fd) is None:
                refuse(event)
            created[target] = created.pop(source)
        elif event == "os.truncate":
            where = args[0]
            if number(where) is not None:
                where = readlink("/proc/self/fd/%d" % where)
            if own(where, None) is None:
                refuse(event)
        elif event == "shutil.rmtree":
            if own(args[0], args[1] if len(args) > 1 else None) is None:
                refuse(event)
        elif event == "os.system":
            if not start_ok(["/bin/sh", "-c", text(args[0])], None, getcwd(), ()):
                refuse("os.system")
        elif event in ("os.exec", "os.posix_spawn"):
            path, argv, env = args[0], args[1], args[2]
            if text(path) is None or type(argv) not in (list, tuple):
                refuse("subprocess")
            words = [text(v) for v in argv]
            if None in words or not start_ok(words, env_pairs(env), getcwd(), [text(path)]):
                refuse("subprocess")

    def hook(event, args):
        if event not in watched:
            return
        me = ident()
        busy[me] = busy.get(me, 0) + 1
        try:
            handle(event, args)
        except BaseException:
            # Nothing raised in here may leave: its traceback would lead back.
            if event not in bookkeeping:
                refuse(event)
        finally:
            busy[me] -= 1

    sys.addaudithook(hook)

    # Process starts that raise no event of their own go through the hook.
    import _posixsubprocess
    originals["fork_exec"] = _posixsubprocess.fork_exec

    # The stand-in lives apart from the guard's globals and builtins. It turns
    # path objects into text itself, so that the hook runs none of their code.
    stand_in = {"__builtins__": {}}
    exec(
        "def make(audit, fspath):\n"
        "    def fork_exec(*call):\n"
        "        if call[4] is not None:\n"
        "            call = call[:4] + (fspath(call[4]),) + call[5:]\n"
        "        call = ([fspath(a) for a in call[0]],) + call[1:]\n"
        "        box = []\n"
        "        audit('guard.fork_exec', box, call)\n"
        "        ok, answer = box[0]\n"
        "        if ok:\n"
        "            return answer\n"
        "        raise answer\n"
        "    return fork_exec\n", stand_in)
    _posixsubprocess.fork_exec = stand_in.pop("make")(audit, fspath)
    import os
    os_environ[0] = os.environ
