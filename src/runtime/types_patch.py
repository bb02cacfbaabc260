# Run once by the first import, as a module that does not stay. It only defines the replacements: the start-up
# puts them in place, both or neither, once the module has run.
import inspect
import types

previous_wrapper = types._GeneratorWrapper
previous_get_code_position = inspect._get_code_position


class GeneratorWrapperEnhanced(previous_wrapper):
    def __init__(self, gen):
        previous_wrapper.__init__(self, gen)
        if hasattr(gen, "gi_code") and gen.gi_code.co_flags & 0x20:
            self._GeneratorWrapper__isgen = True


def _get_code_position(code, instruction_index):
    try:
        return previous_get_code_position(code, instruction_index)
    except StopIteration:
        return None, None, None, None
