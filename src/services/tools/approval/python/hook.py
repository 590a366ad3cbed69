# The deletion guard's hook: `install(marker, rules)` puts in place an audit
# hook that ends the process when the code deletes, moves or truncates what it
# did not make, or starts a program the shell tool would run only with
# approval (judged by `judge` of judge.py, run into the same namespace first).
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
    lstat, readlink, getcwd = posix.lstat, posix.readlink, posix.getcwd
    fspath, p_open, p_write, p_close, p_exit = (
        posix.fspath, posix.open, posix.write, posix.close, posix._exit)
    O_CREAT, O_WRONLY, O_TRUNC = posix.O_CREAT, posix.O_WRONLY, posix.O_TRUNC
    O_NOFOLLOW, O_CLOEXEC = posix.O_NOFOLLOW, posix.O_CLOEXEC

    judgement = judge(rules, posix.environ)
    text, number, absolute, realpath = (
        judgement["text"], judgement["number"], judgement["absolute"], judgement["realpath"])
    start_refusal, native_module = judgement["start_refusal"], judgement["native_module"]
    native_use = judgement["native_use"]
    watches_env, current_env = judgement["watches_env"], judgement["current_env"]
    modules = sys.modules

    # What the code printed before a refusal still goes out (not from a
    # forked child, which holds a copy of the same buffers).
    flushes = [stream.flush for stream in (sys.stdout, sys.stderr) if stream is not None]
    first_pid = getpid()

    def refuse(kind, found=None):
        """Notes why in the marker file (the kind of call, and on a line of
        its own what it holds that needs approval) and ends the process at
        once."""
        try:
            fd = p_open(marker, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0o600)
            if found is not None:
                kind += "\n" + found[:200]
            p_write(fd, str.encode(kind, "utf-8", "surrogateescape"))
            p_close(fd)
            if getpid() == first_pid:
                for flush in flushes:
                    try:
                        flush()
                    except BaseException:
                        pass
        finally:
            p_exit(1)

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

    # Files and folders this process made, by (real folder, name): their
    # identity once they exist. A removal is let through only for these.
    created = {}
    pending = []
    # Renames of what this process made, known to have happened only once the
    # call is over: one across file systems fails, and the caller then copies
    # and removes the source itself (shutil.move does).
    moves = []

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

    def path_of(key):
        return key[0].rstrip("/") + "/" + key[1]

    def settle():
        while pending:
            key = pending.pop()
            found = identity(key)
            if found is not None:
                created[key] = found
        while moves:
            source, target, found = moves.pop()
            if identity(target) != found or identity(source) == found:
                continue
            created.pop(source, None)
            created[target] = found
            # What lay in a folder now lies under its new name.
            old, new = path_of(source), path_of(target)
            for key in list(created):
                if key[0] == old or key[0].startswith(old + "/"):
                    created[(new + key[0][len(old):], key[1])] = created.pop(key)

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
            found = start_refusal([text(v) for v in argv], pairs, folder,
                                  [text(p) for p in programs])
        except Exception:
            found = ""
        if found is not None:
            refuse("subprocess", found)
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
            name = text(args[0])
            if name == "_posixsubprocess" and "fork_exec" in originals:
                refuse("subprocess")
            found = None if name is None else native_module(name)
            if found is not None:
                refuse("import", found)
            return
        if native_use(event):
            refuse("import", "ctypes")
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
            if name is not None and watches_env(name):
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
            moves.append((source, target, created[source]))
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
            found = start_refusal(["/bin/sh", "-c", text(args[0])], None, getcwd(), ())
            if found is not None:
                refuse("os.system", found)
        elif event in ("os.exec", "os.posix_spawn"):
            path, argv, env = args[0], args[1], args[2]
            if text(path) is None or type(argv) not in (list, tuple):
                refuse("subprocess")
            words = [text(v) for v in argv]
            if None in words:
                refuse("subprocess")
            found = start_refusal(words, env_pairs(env), getcwd(), [text(path)])
            if found is not None:
                refuse("subprocess", found)

    def hook(event, args):
        if event not in watched and not event.startswith("ctypes."):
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
