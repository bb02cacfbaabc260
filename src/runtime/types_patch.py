# Run once by the first import, as a module that does not stay. Whatever can fail comes before the two
# assignments.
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


types._GeneratorWrapper = GeneratorWrapperEnhanced
inspect._get_code_position = _get_code_position
