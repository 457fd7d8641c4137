"""What the checkers of a simulated run share: their command lines
(options, then "--" and the program with its arguments) and how they report
what they found wrong."""
import argparse
import sys


def options_and_command(name, add_options):
    """Parses sys.argv: the options before "--" (add_options(parser) says
    which; --status N is every checker's), the command after it."""
    argv = sys.argv[1:]
    if "--" not in argv:
        sys.exit("usage: %s --status N [...] -- PROGRAM [ARGS...]" % name)
    split = argv.index("--")
    p = argparse.ArgumentParser(prog=name)
    p.add_argument("--status", type=int, required=True)
    add_options(p)
    return p.parse_args(argv[:split]), argv[split + 1:]


def stderr_problems(err, has):
    """The lines standard error should have and lacks."""
    return ["standard error lacks: %r" % text for text in has if text not in err]


def report(problems, command, err):
    """0 when nothing is wrong; otherwise says what, with the run's command
    and standard error, and gives 1."""
    if not problems:
        return 0
    print("command: %s" % " ".join(command))
    print("standard error:\n%s" % err)
    for problem in problems:
        print("FAIL: " + problem)
    return 1
