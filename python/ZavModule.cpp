// The Python module zav: the generator object through the class registry, and zavtest's
// tests on a bytes-like object.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <Python.h>

#include <cstdint>
#include <string>
#include <vector>

#include "python/BufferTester.h"
#include "python/SharedGenerator.h"
#include "zavlib/client/ZavCodes.h"

namespace py = pybind11;

namespace {

using ReleaseGil = py::call_guard<py::gil_scoped_release>;

// A method of the generator that gives bytes, called without the interpreter's lock; its
// result as Python bytes, made once the lock is held again.
template <class Argument>
auto BytesWithoutGil(std::vector<uint8_t> (CSharedGenerator::*method)(Argument)) {
    // The returned lambda is what pybind11 binds; it takes the generator and the method's single
    // argument.
    return [method](CSharedGenerator& generator, Argument argument) {
        std::vector<uint8_t> bytes;
        {
            const py::gil_scoped_release released;
            bytes = (generator.*method)(argument);
        }
        // The bytes object copies the vector's contents, so the vector may go when the lambda
        // returns.
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
}

// A contiguous read-only view of a bytes-like object, released with the object.
class CBufferView {
  public:
    explicit CBufferView(const py::object& object) {
        // This fails for objects without the buffer protocol or that are not C-contiguous;
        // Python's error is then already set, and error_already_set carries it out.
        if (PyObject_GetBuffer(object.ptr(), &m_view, PyBUF_C_CONTIGUOUS) != 0) {
            throw py::error_already_set();
        }
    }
    // Copying is deleted, so each view is released exactly once.
    ~CBufferView() { PyBuffer_Release(&m_view); }
    CBufferView(const CBufferView&) = delete;
    CBufferView& operator=(const CBufferView&) = delete;

    const uint8_t* Data() const { return static_cast<const uint8_t*>(m_view.buf); }
    size_t Size() const { return static_cast<size_t>(m_view.len); }

  private:
    Py_buffer m_view{};
};

py::object Test(const py::object& data) {
    std::string json;
    {
        // The view is taken while the interpreter's lock is held, and it keeps the buffer exported
        // while the lock is released for the test.
        const CBufferView view(data);
        const py::gil_scoped_release released;
        // The guard is declared after the view, so it is destroyed first, and the lock is back
        // before PyBuffer_Release runs.
        json = TestBufferJson(view.Data(), view.Size());
    }
    // json.loads turns the tester's JSON text into a dict.
    return py::module_::import("json").attr("loads")(json);
}

// zav.Error: the library's message as its text, the result code in `code`.
void AddError(py::module_& m) {
    // It is static so that the translator lambda, which captures nothing, can still reach the
    // exception type after AddError returns.
    static py::exception<CZavError> error(m, "Error");
    error.doc() =
        "A failed call of the generator object: str(e) is the library's message, e.code the "
        "result code as an unsigned 32-bit value (0x8004440A for ZAV_E_NOT_FOUND).";
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) {
                std::rethrow_exception(thrown);
            }
        } catch (const CZavError& e) {
            // The instance is made by calling the exception type with the message, so code can be
            // set on it before it is raised. Other exception types leave this catch and go on to
            // pybind11's other translators.
            py::object raised = py::handle(error.ptr())(e.what());
            // The cast to unsigned makes Python see the same 32-bit pattern as a non-negative
            // integer.
            raised.attr("code") = static_cast<uint32_t>(e.Result());
            PyErr_SetObject(error.ptr(), raised.ptr());
        }
    });
    // The codes of the library's table by name, zav.ZAV_E_NOT_FOUND and so on.
    for (const ZavResult& result : kZavResults) {
        // Each entry of the library's table becomes a module attribute named after it.
        m.attr(result.name) = static_cast<uint32_t>(result.code);
    }
}

void AddGenerator(py::module_& m) {
    // rand_bytes and diagnostics use BytesWithoutGil, which builds the bytes object after the lock
    // is back; the other methods release the lock with a call guard.
    py::class_<CSharedGenerator>(m, "Generator",
                                 "The ZAV generator object, created through the class registry.")
        .def(py::init<>())
        .def("rand_bytes", BytesWithoutGil(&CSharedGenerator::RandBytes), py::arg("n"),
             "n random bytes (n >= 1), read in calls of the generation's size.")
        .def("rand_int32", &CSharedGenerator::RandInt32, ReleaseGil(),
             "A random signed 32-bit integer.")
        .def("rand_uniform", &CSharedGenerator::RandUniform, ReleaseGil(),
             "A uniform float in [0, 1).")
        .def("rand_normal", &CSharedGenerator::RandNormal, ReleaseGil(), "A standard normal float.")
        .def("clear", &CSharedGenerator::Clear, ReleaseGil(),
             "Drops data the device has already sent.")
        .def("reset", &CSharedGenerator::Reset, ReleaseGil(),
             "Brings the device back to a working state.")
        .def_property_readonly("device_id",
                               py::cpp_function(&CSharedGenerator::DeviceId, ReleaseGil()),
                               "The device's identity.")
        .def("runtime_info", &CSharedGenerator::RuntimeInfo, ReleaseGil(),
             "The device's 17 running statistics (generation 2 and above).")
        .def("diagnostics", BytesWithoutGil(&CSharedGenerator::Diagnostics), py::arg("code"),
             "The reply of diagnostic `code` (generation 3 and above).");
}

}  // namespace

PYBIND11_MODULE(zav, m) {
    m.doc() = "The ZAV random-number generator and the meter's randomness tests.";
    // The exception type and the code constants are registered before the generator class is
    // added.
    AddError(m);
    AddGenerator(m);
    m.def("test", &Test, py::arg("data"),
          "Runs the meter's five tests on the whole 65536-byte chunks of a bytes-like object "
          "and returns the figures of `zavtest --json` as a dict.");
}
