// The output library's manipulator support and the converters' assignments, whose bodies
// the program carries.
#include "platform/minnowfal/output_stream_converter.h"
#include "platform/minnowfal/utf_converter.h"

OutputStreamConverter& OutputStreamConverter::operator=(const OutputStreamConverter& other) {
    m_encoding = other.m_encoding;
    m_pStream = other.m_pStream;
    m_cbWritten = other.m_cbWritten;
    return *this;
}

OutputStreamConverter& OutputStreamConverter::operator<<(Manipulator pfnManipulator) {
    if (pfnManipulator != nullptr) {
        pfnManipulator(*this);
    }
    return *this;
}

OutputStreamConverter& flush(OutputStreamConverter& converter) {
    return converter.flush();
}

OutputStreamConverter& endl(OutputStreamConverter& converter) {
    return (converter << "\n").flush();
}

UTFConverter& UTFConverter::operator=(const UTFConverter&) {
    return *this;
}

UTFDataFormatException& UTFDataFormatException::operator=(const UTFDataFormatException&) {
    return *this;
}
