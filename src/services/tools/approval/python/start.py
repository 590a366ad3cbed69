# The program of a guarded run, given to `python3 -S -c`. Its arguments are
# the guard's texts (judge.py, then hook.py), the script, the marker file and
# the program rules. The site packages (and their .pth and customize files)
# are set up only once the hook is in place, and the script then runs as
# `python3 script` would.
import sys
del sys.path[0]
if not hasattr(sys, "addaudithook"):
    import posix
    fd = posix.open(sys.argv[4], posix.O_WRONLY | posix.O_CREAT | posix.O_TRUNC, 0o600)
    posix.write(fd, b"unguarded")
    posix._exit(1)
guard = {"__builtins__": dict(vars(__builtins__))}
exec(sys.argv[1], guard)
exec(sys.argv[2], guard)
guard["install"](sys.argv[4], sys.argv[5])
del guard


def run(sys, script):
    import builtins
    import site
    from importlib.machinery import SourceFileLoader
    sys.argv[:] = [script]
    sys.path.insert(0, script.rpartition("/")[0] or "/")
    site.main()
    with open(script, "rb") as file:
        source = file.read()
    namespace = sys.modules["__main__"].__dict__
    namespace.clear()
    namespace.update(__name__="__main__", __doc__=None, __package__=None, __spec__=None,
                     __loader__=SourceFileLoader("__main__", script), __file__=script,
                     __cached__=None, __builtins__=builtins)
    try:
        exec(compile(source, script, "exec", dont_inherit=True), namespace)
    except SystemExit:
        raise
    except BaseException:
        kind, error, trace = sys.exc_info()
        sys.excepthook(kind, error.with_traceback(trace.tb_next), trace.tb_next)
        sys.exit(1)


run(sys, sys.argv[3])
