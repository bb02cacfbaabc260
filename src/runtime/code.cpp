#include "runtime/code.h"

#include "python/object.h"

#include <opcode.h>

#include <cassert>
#include <string>

using namespace py;

namespace runtime {
namespace {

/// Writes instructions and their line table side by side.
class Assembler {
public:
    void emit(int opcode, int argument = 0, int cache_entries = 0) {
        write(opcode, argument, cache_entries, 0);
    }
    void emit_on_next_line(int opcode) { write(opcode, 0, 0, 1); }

    Ref instructions() const { return bytes(instructions_); }
    Ref line_table() const { return bytes(line_table_); }

private:
    static Ref bytes(const std::string& data) {
        return own(PyBytes_FromStringAndSize(data.data(), std::ssize(data)));
    }

    void write(int opcode, int argument, int cache_entries, int line_delta) {
        instructions_ += static_cast<char>(opcode);
        instructions_ += static_cast<char>(argument);
        instructions_.append(sizeof(_Py_CODEUNIT) * static_cast<std::size_t>(cache_entries), '\0');
        // An entry is a start bit, its kind and its length less one, then the delta with its sign in bit 0.
        line_table_ += static_cast<char>(0x80 | PY_CODE_LOCATION_INFO_NO_COLUMNS << 3 | cache_entries);
        line_table_ += static_cast<char>(line_delta << 1);
    }

    std::string instructions_;
    std::string line_table_;
};

}  // namespace

Ref make_code(const CodeSpec& spec) {
    Assembler code;
    code.emit(RESUME);
    for (int line = spec.first_line; line < spec.last_line; ++line) code.emit_on_next_line(NOP);
    code.emit(LOAD_GLOBAL, /* a null, then name 0 */ 1, 4);
    code.emit(LOAD_CONST, 0);
    code.emit(CALL, 1, 3);
    code.emit(RAISE_VARARGS, 1);
    constexpr int stack_size = 3;

    const Ref empty = tuple();
    PyObject* variables = spec.variables ? spec.variables : static_cast<PyObject*>(empty);
    const auto variable_count = static_cast<int>(PyTuple_GET_SIZE(variables));
    assert(variable_count <= max_locals);

    static constinit const Bytes no_handlers = "";
    return own(as_object(PyUnstable_Code_New(spec.parameter_count, 0, variable_count, stack_size, spec.flags,
                                             code.instructions(), tuple("Compiled function bytecode used"_s),
                                             tuple("RuntimeError"_s), variables, empty, empty, spec.file,
                                             spec.name, spec.qualified_name ? spec.qualified_name : spec.name,
                                             spec.first_line, code.line_table(), no_handlers)));
}

}  // namespace runtime
