"""What the first import changes in the process, and the failures that end it."""

import builtins
import collections
import importlib
import inspect
import io
import pickle
import sys
import textwrap
import types

import pytest

from support import BALANCE_MODULE, fresh, load, relocate, run_python, run_script


def runtime_type(name, base=object):
    [found] = [cls for cls in base.__subclasses__() if cls.__name__ == name]
    return found


def replaceable():
    return [
        *(inspect.getgeneratorstate, inspect.getcoroutinestate, types.coroutine, sys._getframemodulename),
        *(types._GeneratorWrapper, inspect._get_code_position),
    ]


@pytest.mark.parametrize("finders, index", [(3, 2), (1, 1)])
@fresh
def test_the_start_up_happens_once(finders, index):
    sys.meta_path[:] = sys.meta_path[-finders:]
    hooks, before = len(sys.path_hooks), replaceable()
    first = load("accounting")
    after = replaceable()
    assert all(old is not new for old, new in zip(before, after))
    assert "vesk_types_patch" not in sys.modules
    assert types._GeneratorWrapper.__name__ == "GeneratorWrapperEnhanced"
    assert types._GeneratorWrapper.__module__ == inspect._get_code_position.__module__ == "vesk_types_patch"

    sys.meta_path.reverse()  # So that ours is asked before the one that would find the file again.
    del sys.modules["accounting"]
    assert load("accounting") is not first and load("accounting").__compiled__ is first.__compiled__
    sys.meta_path.reverse()
    assert replaceable() == after
    assert len(sys.meta_path) == finders + 1 and repr(sys.meta_path[index]) == "<vesk_module_loader>"
    assert sys.path_hooks[hooks:] == [sys.meta_path[index].sys_path_hook]


@fresh
def test_a_failed_start_up_is_resumed_without_replacing_anything_twice():
    wrapper, get_code_position = types._GeneratorWrapper, inspect._get_code_position
    del inspect._get_code_position
    with pytest.raises(AttributeError, match="_get_code_position"):
        load("accounting")
    replaced, finders = inspect.getgeneratorstate, list(sys.meta_path)

    inspect._get_code_position = get_code_position
    load(BALANCE_MODULE)
    assert inspect.getgeneratorstate is replaced and sys.meta_path == finders
    assert types._GeneratorWrapper.__bases__ == (wrapper,)


@pytest.mark.parametrize("flags", [[], ["-O"], ["-OO"]])
def test_the_patch_module_is_what_compiling_its_source_at_start_up_makes(flags):
    # The child has no `assert` to rely on: -O drops them.
    script = """
        import inspect, types
        import accounting
        from support import ROOT

        def codes(code):
            yield code
            for constant in code.co_consts:
                if isinstance(constant, types.CodeType):
                    yield from codes(constant)

        def described(code):
            return code, code.co_filename, code.co_qualname, code.co_flags, code.co_firstlineno

        source = (ROOT / "src/runtime/types_patch.py").read_text()
        compiled = {code.co_qualname: code for code in codes(compile(source, "<exec>", "exec"))}
        wrapper = types._GeneratorWrapper
        for installed in wrapper.__init__, inspect._get_code_position:
            same = described(installed.__code__) == described(compiled[installed.__qualname__])
            print(installed.__qualname__, installed.__module__, same)
        print(wrapper.__qualname__, wrapper.__module__)
    """
    result = run_python(*flags, "-c", textwrap.dedent(script))
    assert (result.returncode, result.stdout.splitlines()) == (
        0,
        [
            "GeneratorWrapperEnhanced.__init__ vesk_types_patch True",
            "_get_code_position vesk_types_patch True",
            "GeneratorWrapperEnhanced vesk_types_patch",
        ],
    ), result.stderr


@fresh
def test_only_plain_coroutine_functions_are_replaced():
    inspect.getgeneratorstate = inspect.getcoroutinestate = types.coroutine = len
    load("accounting")
    assert inspect.getcoroutinestate is types.coroutine is len
    assert inspect.getgeneratorstate is not len and inspect.getgeneratorstate("abc") == 3


def test_ordinary_objects_see_the_interpreters_own_behaviour():
    load("accounting")

    async def coroutine():
        pass

    running = coroutine()
    assert inspect.getcoroutinestate(coroutine=running) == inspect.CORO_CREATED
    running.close()
    assert inspect.getgeneratorstate(generator=(x for x in ())) == inspect.GEN_CREATED
    assert types.coroutine(func=coroutine) is coroutine
    assert sys._getframemodulename() == sys._getframemodulename(depth=0) == __name__
    assert sys._getframemodulename(10_000) is None
    assert collections.namedtuple("Pair", "a b").__module__ == __name__
    assert all(pickle.loads(pickle.dumps(function)) is function for function in replaceable()[:4])
    assert inspect._get_code_position(coroutine.__code__, 10_000) == (None,) * 4
    assert type(builtins).__name__ == "compiled_module" and inspect.ismodule(builtins)
    with pytest.raises(TypeError):
        sys._getframemodulename("1")
    with pytest.raises(TypeError):
        assert int < str


def test_the_runtime_calls_a_builtin_as_last_assigned_to_the_builtins_module(monkeypatch):
    loader = load("accounting").__loader__
    opened = []

    def spy(*arguments):
        opened.append(arguments)
        return io.BytesIO(b"read")

    monkeypatch.setattr(builtins, "open", spy)
    type(builtins)("other").open = None  # Another module of that type holds nothing for the runtime.
    assert loader.get_data("some file") == b"read" and opened == [("some file", "rb", 0)]


def test_a_builtin_assigned_while_its_replaced_value_goes(monkeypatch):
    loader = load("accounting").__loader__

    class Opener:
        def __init__(self, text):
            self.text = text

        def __call__(self, *arguments):
            return io.BytesIO(self.text)

    class Reassigning(Opener):
        def __del__(self):
            builtins.open = Opener(b"last")

    monkeypatch.setattr(builtins, "open", Reassigning(b"first"))
    vars(builtins)["open"] = Opener(b"unseen")  # Leaves the runtime's reference the only one.
    builtins.open = Opener(b"replaced")
    assert loader.get_data("some file") == builtins.open().read() == b"last"


@fresh
def test_the_runtime_types():
    load("accounting")
    equal_to_base = {
        "function": types.FunctionType,
        "method": types.MethodType,
        "generator": types.GeneratorType,
        "coroutine": types.CoroutineType,
        "async_generator": types.AsyncGeneratorType,
    }
    iterators = ["coroutine_wrapper", "aiter_wrapper", "async_generator_asend", "async_generator_athrow"]
    plain = dict.fromkeys(["cell", "async_generator_wrapped_value", *iterators], object)
    for name, base in {**equal_to_base, **plain, "frame": types.FrameType}.items():
        cls = runtime_type(f"compiled_{name}", base)
        assert (cls == base, base == cls, cls != base) == (name in equal_to_base,) * 2 + (
            name not in equal_to_base,
        )
        assert hasattr(cls, "__iter__") == (name in ["generator", *iterators])
        for misuse, arguments in (cls, ()), (type, ("Sub", (cls,), {})), (setattr, (cls, "x", 1)):
            pytest.raises(TypeError, misuse, *arguments)


@fresh
def test_the_replacements_answer_for_the_runtimes_objects():
    import probe

    generator = runtime_type("compiled_generator", types.GeneratorType)
    coroutine = runtime_type("compiled_coroutine", types.CoroutineType)
    for number, state in enumerate(["CREATED", "SUSPENDED", "RUNNING", "CLOSED"]):
        assert inspect.getgeneratorstate(probe.make_resumable(generator, number)) == f"GEN_{state}"
        assert inspect.getcoroutinestate(object=probe.make_resumable(coroutine, number)) == f"CORO_{state}"

    for flags, afterwards in (0, 0), (0x20, 0x120):
        function = probe.make_function(flags)
        types.coroutine(function)
        assert function.__code__.co_flags == afterwards
        wrapper = types._GeneratorWrapper(types.SimpleNamespace(gi_code=function.__code__))
        assert wrapper._GeneratorWrapper__isgen == bool(flags)


@fresh
def test_constants_are_copied_only_where_they_are_mutable():
    import probe

    fixed = (1, "a", b"b", None, (2.0, range(3), int | str, frozenset([1]), len, ...))
    assert probe.copy_constant(fixed) is fixed
    constant = ({"key": [{1}, bytearray(b"x")]}, list[int], fixed)
    copy = probe.copy_constant(constant)
    assert copy == constant and copy[2] is fixed
    copy[0]["key"][0].add(2)
    copy[0]["key"][1].clear()
    assert constant[0] == {"key": [{1}, bytearray(b"x")]}


@fresh
def test_a_second_interpreter_is_refused_and_the_first_unharmed():
    import _xxsubinterpreters as interpreters

    load("accounting")
    for isolated in False, True:
        other = interpreters.create(isolated=isolated)
        with pytest.raises(interpreters.RunFailedError, match="ImportError.*(another |sub)interpreter"):
            interpreters.run_string(other, "import accounting")
        interpreters.destroy(other)
    assert importlib.import_module(BALANCE_MODULE).GetCompanyBalanceRequest().ByteSize() == 0


@fresh
def test_an_interpreter_that_came_first_keeps_the_extension_when_it_is_gone():
    import _xxsubinterpreters as interpreters

    first = interpreters.create(isolated=False)
    interpreters.run_string(first, "import accounting")
    interpreters.destroy(first)
    with pytest.raises(ImportError, match="already in use by another interpreter"):
        load("accounting")


FIRST_IMPORT, BALANCE_IMPORT, FILES = "import accounting", f"import {BALANCE_MODULE}", "files()"
NO_ATTRIBUTE = "AttributeError: module '{}' has no attribute '{}'"


@pytest.mark.parametrize(
    "sabotage, action, error, left, serving",
    [
        (
            "hide('os')",
            FIRST_IMPORT,
            "ModuleNotFoundError: import of os halted; None in sys.modules",
            [],
            False,
        ),
        ("empty('os')", FIRST_IMPORT, NO_ATTRIBUTE.format("os", "path"), [], False),
        (
            "empty('builtins')",
            FIRST_IMPORT,
            "TypeError: sys.modules['builtins'] is not the interpreter's builtins module",
            [],
            False,
        ),
        ("hide('inspect')", FIRST_IMPORT, "ModuleNotFoundError: import of inspect halted", [], False),
        ("empty('inspect')", FIRST_IMPORT, NO_ATTRIBUTE.format("inspect", "getgeneratorstate"), [], False),
        (
            "import inspect; hide('types')",
            FIRST_IMPORT,
            "ModuleNotFoundError: import of types halted",
            [],
            False,
        ),
        (
            "import inspect; empty('types')",
            FIRST_IMPORT,
            NO_ATTRIBUTE.format("types", "coroutine"),
            [],
            False,
        ),
        # Where a cold start-up spends most of its time, and so where a Ctrl-C usually lands.
        ("interrupt('inspect.py', '<module>')", FIRST_IMPORT, "KeyboardInterrupt", [], False),
        ("interrupt('<exec>', '<module>', 'return')", FIRST_IMPORT, "KeyboardInterrupt", [], False),
        ("importlib._bootstrap._spec_from_module = divide", FIRST_IMPORT, "ZeroDivisionError", [], True),
        (
            "import importlib.machinery; empty('importlib._bootstrap')",
            FIRST_IMPORT,
            NO_ATTRIBUTE.format("importlib._bootstrap", "_spec_from_module"),
            [],
            True,
        ),
        (
            "import accounting; interrupt('_bootstrap>', '_spec_from_module')",
            BALANCE_IMPORT,
            "KeyboardInterrupt",
            ["accounting"],
            True,
        ),
        (
            "import accounting; hide('importlib.resources')",
            FILES,
            "ModuleNotFoundError",
            ["accounting"],
            True,
        ),
        (
            "import accounting; interrupt('resources/__init__.py', '<module>')",
            FILES,
            "KeyboardInterrupt",
            ["accounting"],
            True,
        ),
    ],
    ids=[
        "os",
        "os empty",
        "builtins empty",
        "inspect",
        "inspect empty",
        "types",
        "types empty",
        "inspect interrupted",
        "patch interrupted as it returns",
        "spec",
        "bootstrap empty",
        "spec interrupted",
        "resources",
        "resources interrupted",
    ],
)
def test_a_failed_step_fails_its_import_or_call_and_a_retry_completes(sabotage, action, error, left, serving):
    """Until the start-up has completed, the finder serves no module; the next import completes it."""
    result = run_script(f"""
        import importlib, os, sys, types

        hooks, wrapper = len(sys.path_hooks), types._GeneratorWrapper
        spec_from_module, hidden = importlib._bootstrap._spec_from_module, {{}}

        def hide(name, module=None):
            hidden[name] = sys.modules.get(name)
            sys.modules[name] = module

        def empty(name):
            hide(name, types.ModuleType(name))

        def interrupt(file, function, event="call"):
            def tracer(frame, event_now, argument):
                code = frame.f_code
                if code.co_filename.replace(os.sep, "/").endswith(file) and code.co_name == function:
                    if event_now == event:
                        raise KeyboardInterrupt  # And the interpreter takes the tracer away.
                    return tracer
            sys.settrace(tracer)

        def divide(module):
            return 1 / 0

        def files():
            return sys.modules["accounting"].__loader__.get_resource_reader("accounting").files()

        def serving():
            finders = [finder for finder in sys.meta_path if repr(finder) == "<vesk_module_loader>"]
            names = "accounting", "v2.accounting"
            served = [finder.find_spec(name) for finder in finders for name in names]
            loaded = [finder.load_module("v2.accounting") for finder in finders]
            return any(served) or any(loaded) or "v2.accounting" in sys.modules

        {sabotage}
        try:
            {action}
        except BaseException as error:
            sys.settrace(None)
            ours = [name for name in sys.modules if name.startswith(("accounting", "v2.accounting"))]
            print(f"{{type(error).__name__}}: {{error}}", sorted(ours), sep="\\n")

        sys.settrace(None)
        importlib._bootstrap._spec_from_module = spec_from_module
        for name, module in hidden.items():
            sys.modules[name] = module
            if module is None:
                del sys.modules[name]
        print(serving())
        {action}
        import {BALANCE_MODULE}, importlib.resources, inspect
        with importlib.resources.as_file(files()) as path:
            assert type(path).__name__ == "vesk_resource_reader_files"
        assert [repr(finder) for finder in sys.meta_path].count("<vesk_module_loader>") == 1
        assert len(sys.path_hooks) == hooks + 1 and types._GeneratorWrapper.__bases__ == (wrapper,)
        assert inspect._get_code_position.__globals__["previous_get_code_position"].__module__ == "inspect"
        assert type(inspect.getgeneratorstate).__name__ == "builtin_function_or_method"
        print("completed")
    """)
    shown, *rest = result.stdout.splitlines() or [""]
    assert shown.startswith(error) and rest == [str(left), str(serving), "completed"], result.stderr


# In the registration, and after the table has been prefixed.
@pytest.mark.parametrize("hidden", ["os", "inspect"])
@fresh
def test_a_failed_start_up_serves_neither_name_and_its_retry_is_a_first_import(tmp_path, hidden):
    relocate(tmp_path / "tools")
    sys.path[0] = str(tmp_path)
    module, sys.modules[hidden] = sys.modules[hidden], None
    with pytest.raises(ModuleNotFoundError, match=f"import of {hidden} halted"):
        importlib.import_module("tools.accounting")
    sys.modules[hidden] = module

    [finder] = [finder for finder in sys.meta_path if repr(finder) == "<vesk_module_loader>"]
    names = "accounting", "tools.accounting", "v2.accounting"
    assert [finder.find_spec(name) for name in names] == [None] * 3
    assert finder.load_module("v2.accounting") is None and "v2.accounting" not in sys.modules
    package = importlib.import_module("tools.accounting")
    assert repr(package.__loader__) == "<vesk_module_loader for 'tools.accounting'>"
    assert package.__spec__.loader is package.__loader__
    assert [finder.find_spec(name) is not None for name in names] == [False, True, True]
    assert importlib.import_module(BALANCE_MODULE).__compiled__.main == "tools.accounting"


NO_IMPORT = "ImportError: __import__ not found None"


def no_name(name):
    return f"NameError: name '{name}' is not defined {name!r}"


@pytest.mark.parametrize(
    "missing, prepare, action, error",
    [
        ("__import__", "", "load()", NO_IMPORT),
        ("__import__", "load(); import v2", "load(BALANCE_MODULE)", NO_IMPORT),
        (
            "format",
            "import grpc; grpc.__version__ = '1.0.0'; load()",
            "load(BALANCE_MODULE + '_grpc')",
            no_name("format"),
        ),
        ("open", "load()", "load().__loader__.get_data(os.__file__)", no_name("open")),
        ("open", "load()", "(files() / os.__file__).read_bytes()", no_name("open")),
    ],
    ids=["__import__ at the start-up", "__import__", "format", "open in get_data", "open in read_bytes"],
)
def test_a_missing_builtin_fails_the_call_on_any_thread_and_nothing_else(missing, prepare, action, error):
    result = run_script(f"""
        import builtins, importlib, os, threading, warnings

        def load(name="accounting"):
            return importlib.import_module(name)

        def files():
            return load().__loader__.get_resource_reader("accounting").files()

        def act():
            try:
                {action}
            except Exception as error:
                print(f"{{type(error).__name__}}: {{error}} {{error.name!r}}")
            else:
                print("answered")

        BALANCE_MODULE = "{BALANCE_MODULE}"
        warnings.simplefilter("ignore")
        {prepare}
        kept = getattr(builtins, "{missing}")
        delattr(builtins, "{missing}")
        worker = threading.Thread(target=act)
        worker.start()
        worker.join(60)
        act()
        setattr(builtins, "{missing}", kept)
        act()
        threading.Thread(target=print, args=["completed"]).start()
    """)
    assert (result.returncode, result.stdout.splitlines()) == (0, [error, error, "answered", "completed"]), (
        result.stderr
    )
