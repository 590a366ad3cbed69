# A site customization module: the same guard, installed while the
# interpreter starts, for Python that some other program starts. JUDGE, HOOK,
# MARKER and RULES are defined before this text.
import sys
if hasattr(sys, "addaudithook"):
    import builtins
    guard = {"__builtins__": dict(vars(builtins))}
    exec(JUDGE, guard)
    exec(HOOK, guard)
    guard["install"](MARKER, RULES)
    del guard, builtins
del JUDGE, HOOK, MARKER, RULES
