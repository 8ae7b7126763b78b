// CResourceLoader's assignment, whose body the program carries.
#include "platform/dursavel/resource_loader.h"

CResourceLoader& CResourceLoader::operator=(const CResourceLoader& other) {
    m_state = other.m_state;
    return *this;
}
