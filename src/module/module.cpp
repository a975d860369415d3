// The extension module: the only code that touches the Python C API. run() converts its
// argument under the interpreter lock, releases the lock for the whole command, and turns
// the outcome back into an int or an exception.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#if PY_VERSION_HEX < 0x030C0000
// PyErr_GetRaisedException and PyErr_SetRaisedException came with 3.12.
#error "the module needs the C API of CPython 3.12 or later"
#endif

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "cli/main.hpp"
#include "core/log.hpp"
#include "core/memory.hpp"
#include "core/runtime.hpp"
#include "ui/output.hpp"
#include "ui/text_width.hpp"

namespace {

constexpr const char* kFullName = "run()";

// The exception type of fatal internal errors: derived from BaseException, so ordinary
// `except Exception` handlers let it through.
PyObject* fatal_error_type = nullptr;
// The module of the first initialisation and the interpreter it belongs to.
PyObject* module_object = nullptr;
int64_t module_interpreter = -1;

struct Outcome {
    enum class Kind { Status, Error, Fatal } kind = Kind::Status;
    int status = 0;
    std::string message;
};

// Raises TypeError "argument 'args': {reason}".
void raise_argument_error(const std::string& reason) {
    std::string text = "argument 'args': " + reason;
    PyErr_SetString(PyExc_TypeError, text.c_str());
}

// "'{}' object cannot be converted to '{}'" with the qualified type name of `obj`.
void raise_conversion_error(PyObject* obj, const char* target) {
    PyObject* qualname = PyType_GetQualName(Py_TYPE(obj));
    if (qualname == nullptr) {
        return;
    }
    const char* name = PyUnicode_AsUTF8(qualname);
    if (name == nullptr) {
        Py_DECREF(qualname);
        return;
    }
    raise_argument_error(std::string("'") + name + "' object cannot be converted to '" + target +
                         "'");
    Py_DECREF(qualname);
}

// A TypeError raised while converting the argument is re-raised under the argument's name;
// anything else passes through unchanged.
void rename_pending_type_error() {
    PyObject* exc = PyErr_GetRaisedException();
    if (exc == nullptr) {
        return;
    }
    if (!PyErr_GivenExceptionMatches(exc, PyExc_TypeError)) {
        PyErr_SetRaisedException(exc);
        return;
    }
    PyObject* text = PyObject_Str(exc);
    if (text == nullptr) {
        Py_DECREF(exc);
        return;
    }
    const char* utf8 = PyUnicode_AsUTF8(text);
    if (utf8 != nullptr) {
        raise_argument_error(utf8);
    }
    Py_DECREF(text);
    Py_DECREF(exc);
}

// The bytes of a word. Python hands a command-line word that is not UTF-8 over with each
// byte that does not decode as a lone surrogate (U+DC80..U+DCFF, the "surrogateescape" of
// os.fsdecode); those are turned back into the bytes they stand for, so that the parser can
// refuse the word as it refuses any word that is not text. Any other lone surrogate keeps the
// interpreter's UnicodeEncodeError.
bool append_word(PyObject* item, std::vector<std::string>& words) {
    Py_ssize_t length = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(item, &length)) {
        words.emplace_back(utf8, static_cast<std::size_t>(length));
        return true;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        return false;
    }
    PyObject* strict_error = PyErr_GetRaisedException();
    PyObject* bytes = PyUnicode_AsEncodedString(item, "utf-8", "surrogateescape");
    if (bytes == nullptr) {
        PyErr_Clear();
        PyErr_SetRaisedException(strict_error);
        return false;
    }
    Py_DECREF(strict_error);
    words.emplace_back(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
    return true;
}

bool convert_words(PyObject* obj, std::vector<std::string>& words) {
    if (PyUnicode_Check(obj)) {
        raise_argument_error("a str is not split into words; pass a sequence of str");
        return false;
    }
    if (!PySequence_Check(obj)) {
        raise_conversion_error(obj, "Sequence");
        return false;
    }
    Py_ssize_t size = PySequence_Size(obj);
    if (size < 0) {
        PyErr_Clear();  // only means that no room is reserved
    } else {
        // The length is only a hint: a sequence may claim more items than could ever be
        // held, and what it really yields is read below either way.
        try {
            words.reserve(static_cast<std::size_t>(size));
        } catch (const std::exception&) {
        }
    }
    PyObject* iter = PyObject_GetIter(obj);
    if (iter == nullptr) {
        rename_pending_type_error();
        return false;
    }
    while (PyObject* item = PyIter_Next(iter)) {
        if (!PyUnicode_Check(item)) {
            raise_conversion_error(item, "str");
            Py_DECREF(item);
            Py_DECREF(iter);
            return false;
        }
        if (!append_word(item, words)) {
            Py_DECREF(item);
            Py_DECREF(iter);
            return false;
        }
        Py_DECREF(item);
    }
    Py_DECREF(iter);
    if (PyErr_Occurred()) {
        rename_pending_type_error();
        return false;
    }
    return true;
}

// Takes `args` by position or by keyword, with the call-shape errors of a Python function.
PyObject* extract_args(PyObject* const* argv, Py_ssize_t nargsf, PyObject* kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    if (nargs > 1) {
        PyErr_Format(PyExc_TypeError, "%s takes %d positional arguments but %zd were given",
                     kFullName, 1, nargs);
        return nullptr;
    }
    PyObject* value = nargs == 1 ? argv[0] : nullptr;
    Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, i);
        if (PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, "args") == 0) {
            if (value != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", kFullName,
                             "args");
                return nullptr;
            }
            value = argv[nargs + i];
            continue;
        }
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%S'", kFullName, key);
        return nullptr;
    }
    if (value == nullptr) {
        PyErr_Format(PyExc_TypeError, "%s missing %d required %s %s: 'args'", kFullName, 1,
                     "positional", "argument");
        return nullptr;
    }
    return value;
}

// The host prints the message on the terminal, and it may quote a service text or a child's
// error output: nothing in it may drive the terminal. Should even that fail for want of
// memory, the message goes as it is rather than not at all.
std::string shown_message(std::string message) {
    try {
        return qcli::sanitize_message_text(message);
    } catch (...) {
        return message;
    }
}

Outcome run_without_lock(std::vector<std::string> words) {
    Outcome outcome;
    try {
        qcli::Runtime runtime;
        qcli::Runtime::Enter enter(runtime);
        try {
            auto result = qcli::run_main(runtime, std::move(words));
            if (result) {
                outcome.status = *result;
            } else {
                // Only the outermost message: a cause under a context message stays unseen,
                // but not to a debug log.
                qcli::log_error_chain(qcli::LogLevel::Debug, "_qcli", result.error());
                outcome.kind = Outcome::Kind::Error;
                outcome.message = shown_message(result.error().message());
            }
        } catch (...) {
            outcome.kind = Outcome::Kind::Fatal;
            outcome.message = shown_message(qcli::current_exception_message());
            qcli::report_fatal("run", outcome.message);
        }
        (void)qcli::out().flush();
        (void)qcli::err().flush();
        runtime.shutdown();
    } catch (...) {
        outcome.kind = Outcome::Kind::Fatal;
        outcome.message = shown_message(qcli::current_exception_message());
        qcli::report_fatal("run", outcome.message);
    }
    return outcome;
}

// Raises `type` with `message`, taken whole (a NUL does not cut it) and decoded leniently: an
// error may quote bytes that are not UTF-8, such as a file name, and must still reach the host.
PyObject* raise_message(PyObject* type, const std::string& message) {
    PyObject* text =
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text != nullptr) {
        PyErr_SetObject(type, text);
        Py_DECREF(text);
    }
    return nullptr;
}

PyObject* run(PyObject* /*self*/, PyObject* const* argv, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* args = extract_args(argv, nargsf, kwnames);
    if (args == nullptr) {
        return nullptr;
    }
    std::vector<std::string> words;
    try {
        if (!convert_words(args, words)) {
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }

    PyThreadState* thread_state = PyEval_SaveThread();
    Outcome outcome = run_without_lock(std::move(words));
    PyEval_RestoreThread(thread_state);

    switch (outcome.kind) {
        case Outcome::Kind::Status:
            return PyLong_FromLong(outcome.status);
        case Outcome::Kind::Error:
            return raise_message(PyExc_RuntimeError, outcome.message);
        case Outcome::Kind::Fatal:
            return raise_message(fatal_error_type, outcome.message);
    }
    return nullptr;
}

PyMethodDef run_def = {
    "run",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run)),
    METH_FASTCALL | METH_KEYWORDS,
    "run(args)\n--\n\n",
};

// No per-module state, and 0 rather than -1: with -1 the interpreter would copy the first
// module's dict for a later import instead of calling PyInit__qcli, so neither the same
// module object nor the refusal of a second interpreter would hold.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_qcli", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

int init_module(PyObject* module) {
    PyObject* name = PyModule_GetNameObject(module);
    if (name == nullptr) {
        return -1;
    }
    PyObject* function = PyCFunction_NewEx(&run_def, nullptr, name);
    Py_DECREF(name);
    if (function == nullptr) {
        return -1;
    }
    if (PyModule_AddObjectRef(module, "run", function) < 0) {
        Py_DECREF(function);
        return -1;
    }
    Py_DECREF(function);
    // For the host to tell a fatal error, already reported on standard error, from the rest.
    if (PyModule_AddObjectRef(module, "FatalError", fatal_error_type) < 0) {
        return -1;
    }

    PyObject* all = PyObject_GetAttrString(module, "__all__");
    if (all == nullptr) {
        PyErr_Clear();
        all = PyList_New(0);
        if (all == nullptr || PyModule_AddObjectRef(module, "__all__", all) < 0) {
            Py_XDECREF(all);
            return -1;
        }
    }
    int rc = -1;
    if (PyList_Check(all)) {
        PyObject* entry = PyUnicode_FromString("run");
        if (entry != nullptr) {
            rc = PyList_Append(all, entry);
            Py_DECREF(entry);
        }
    } else {
        PyErr_SetString(PyExc_TypeError, "__all__ must be a list");
    }
    Py_DECREF(all);
    return rc;
}

}  // namespace

PyMODINIT_FUNC PyInit__qcli(void) {
    int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (module_object != nullptr) {
        if (interpreter != module_interpreter) {
            PyErr_SetString(PyExc_ImportError,
                            "_qcli cannot be initialised in more than one interpreter");
            return nullptr;
        }
        return Py_NewRef(module_object);
    }
    if (fatal_error_type == nullptr) {
        fatal_error_type = PyErr_NewExceptionWithDoc(
            "_qcli.FatalError", "A fatal internal error of qcli.", PyExc_BaseException, nullptr);
        if (fatal_error_type == nullptr) {
            return nullptr;
        }
    }
    // This process exists to run a command: the host's choice of memory policy.
    qcli::keep_freed_memory();
    PyObject* module = PyModule_Create(&module_def);
    if (module == nullptr) {
        return nullptr;
    }
    if (init_module(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    module_object = Py_NewRef(module);
    module_interpreter = interpreter;
    return module;
}
