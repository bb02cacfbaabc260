#include "runtime/code.h"

#include "python/object.h"

#include <opcode.h>

#include <algorithm>
#include <cassert>
#include <cstddef>

using namespace py;

namespace runtime {
namespace {

/// Writes instructions and their line table side by side, straight into the bytes objects that the code
/// object takes, which are made at their final size.
class Assembler {
public:
    Assembler(std::size_t instructions, std::size_t cache_entries)
        : instructions_(bytes(sizeof(_Py_CODEUNIT) * (instructions + cache_entries))),
          line_table_(bytes(line_entry_size * instructions)),
          next_unit_(PyBytes_AS_STRING(instructions_)),
          next_entry_(PyBytes_AS_STRING(line_table_)) {}

    void emit(int opcode, int argument = 0, int cache_entries = 0) {
        write(opcode, argument, cache_entries, 0);
    }
    void emit_on_next_line(int opcode) { write(opcode, 0, 0, 1); }

    Ref instructions() const {
        assert(next_unit_ == PyBytes_AS_STRING(instructions_) + PyBytes_GET_SIZE(instructions_));
        return instructions_;
    }
    Ref line_table() const {
        assert(next_entry_ == PyBytes_AS_STRING(line_table_) + PyBytes_GET_SIZE(line_table_));
        return line_table_;
    }

private:
    static constexpr std::size_t line_entry_size = 2;

    static Ref bytes(std::size_t size) {
        return own(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    }

    void write(int opcode, int argument, int cache_entries, int line_delta) {
        *next_unit_++ = static_cast<char>(opcode);
        *next_unit_++ = static_cast<char>(argument);
        next_unit_ =
            std::fill_n(next_unit_, sizeof(_Py_CODEUNIT) * static_cast<std::size_t>(cache_entries), '\0');
        // An entry is a start bit, its kind and its length less one, then the delta with its sign in bit 0.
        *next_entry_++ = static_cast<char>(0x80 | PY_CODE_LOCATION_INFO_NO_COLUMNS << 3 | cache_entries);
        *next_entry_++ = static_cast<char>(line_delta << 1);
    }

    Ref instructions_;
    Ref line_table_;
    char* next_unit_;
    char* next_entry_;
};

/// One instruction, with the cache entries that follow it.
struct Instruction {
    int opcode;
    int argument = 0;
    int cache_entries = 0;
};

/// What an instruction of any line would go on to: `raise RuntimeError("Compiled function bytecode used")`.
constexpr Instruction raise_error[] = {
    {LOAD_GLOBAL, /* a null, then name 0 */ 1, 4},
    {LOAD_CONST, 0},
    {CALL, 1, 3},
    {RAISE_VARARGS, 1},
};

constexpr std::size_t raise_error_caches = [] {
    std::size_t count = 0;
    for (const Instruction& instruction : raise_error)
        count += static_cast<std::size_t>(instruction.cache_entries);
    return count;
}();

}  // namespace

Ref make_code(const CodeSpec& spec) {
    // An instruction a line, the first of them `RESUME`, then the raise.
    const auto line_count = static_cast<std::size_t>(spec.last_line) - spec.first_line + 1;
    Assembler code(line_count + std::size(raise_error), raise_error_caches);
    code.emit(RESUME);
    for (int line = spec.first_line; line < spec.last_line; ++line) code.emit_on_next_line(NOP);
    for (const Instruction& instruction : raise_error)
        code.emit(instruction.opcode, instruction.argument, instruction.cache_entries);
    constexpr int stack_size = 3;

    const Ref empty = tuple();
    PyObject* variables = spec.variables ? spec.variables : static_cast<PyObject*>(empty);
    const auto variable_count = static_cast<int>(PyTuple_GET_SIZE(variables));
    assert(variable_count <= max_locals);

    static constinit const Bytes no_handlers = "";
    static constinit Kept kept_constants, kept_names;
    PyObject* constants = kept_constants.get([] { return tuple("Compiled function bytecode used"_s); });
    PyObject* names = kept_names.get([] { return tuple("RuntimeError"_s); });
    return own(as_object(PyUnstable_Code_New(spec.parameter_count, 0, variable_count, stack_size, spec.flags,
                                             code.instructions(), constants, names, variables, empty, empty,
                                             spec.file, spec.name,
                                             spec.qualified_name ? spec.qualified_name : spec.name,
                                             spec.first_line, code.line_table(), no_handlers)));
}

}  // namespace runtime
