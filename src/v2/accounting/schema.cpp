#include "v2/accounting/schema.h"

#include "loader/module_setup.h"
#include "python/call.h"

using namespace py;
using runtime::Frame;

namespace api {
namespace {

constinit const runtime::FromImport protobuf_imports[] = {
    runtime::from_import<"google.protobuf", "descriptor", "_descriptor">(),
    runtime::from_import<"google.protobuf", "descriptor_pool", "_descriptor_pool">(),
    runtime::from_import<"google.protobuf", "symbol_database", "_symbol_database">(),
    runtime::from_import<"google.protobuf.internal", "builder", "_builder">(),
};

struct Lines {
    explicit Lines(const ProtoFile& file)
        : add_file(dependencies + static_cast<int>(file.dependencies.size()) + 2),
          last(test + 2 * static_cast<int>(1 + file.option_fields.size() + file.ranges.size())) {}

    static constexpr int protobuf = 6;
    static constexpr int symbol_database = 12;
    static constexpr int dependencies = 15;
    int add_file;
    int build = add_file + 3;
    int test = build + 2;
    int last;
};

void build_classes(Frame& frame, int line, PyObject* module_name) {
    frame.at(line);
    const Method build_descriptors(frame.global("_builder"_s), "BuildMessageAndEnumDescriptors"_s);
    Ref descriptor = frame.global("DESCRIPTOR"_s);
    build_descriptors(descriptor, frame.global("_globals"_s));

    frame.at(line + 1);
    const Method build_messages(frame.global("_builder"_s), "BuildTopDescriptorsAndMessages"_s);
    descriptor = frame.global("DESCRIPTOR"_s);
    build_messages(descriptor, module_name, frame.global("_globals"_s));
}

/// Tells protobuf's pure-Python descriptors what the native ones read from the file themselves, an assignment
/// a line.
void annotate_descriptors(Frame& frame, int line, const ProtoFile& file) {
    const auto descriptor = [&](PyObject* key) {
        frame.step(line++);
        return item(frame.global("_globals"_s), key);
    };
    const auto set_options = [](auto target, PyObject* options) {
        set_attr(target(), "_loaded_options"_s, Py_None);
        set_attr(target(), "_serialized_options"_s, options);
    };

    set_options([&] { return descriptor("DESCRIPTOR"_s); }, file.options);
    for (const OptionField& field : file.option_fields) {
        set_options([&] { return item(attr(descriptor(field.message_key), "fields_by_name"_s), field.name); },
                    field.options);
    }
    for (const ByteRange& range : file.ranges) {
        set_attr(descriptor(range.key), "_serialized_start"_s, integer(range.start));
        set_attr(descriptor(range.key), "_serialized_end"_s, integer(range.end));
    }
}

void register_file(Frame& frame, const ProtoFile& file, const Lines& lines, const char* module_name) {
    run_imports(frame, lines.protobuf, protobuf_imports);

    frame.at(lines.symbol_database);
    frame.bind("_sym_db"_s, call_method(frame.global("_symbol_database"_s), "Default"_s));

    run_imports(frame, lines.dependencies, file.dependencies);

    frame.at(lines.add_file);
    const Ref pool = call_method(frame.global("_descriptor_pool"_s), "Default"_s);
    frame.bind("DESCRIPTOR"_s, call_method(pool, "AddSerializedFile"_s, file.serialized));
    frame.bind("_globals"_s, frame.globals());

    build_classes(frame, lines.build, str(module_name));

    frame.step(lines.test);
    if (!is_true(attr(frame.global("_descriptor"_s), "_USE_C_DESCRIPTORS"_s))) {
        annotate_descriptors(frame, lines.test + 1, file);
    }
}

}  // namespace

Ref schema_body(PyThreadState* thread, PyObject* module, loader::Row* row) {
    const auto& file = *static_cast<const ProtoFile*>(row->data);
    const Lines lines(file);
    return loader::ModuleSetup(thread, module, *row).run(lines.last, [&](Frame& frame) {
        register_file(frame, file, lines, row->name);
    });
}

}  // namespace api
