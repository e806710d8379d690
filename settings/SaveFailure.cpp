#include "settings/SaveFailure.h"

#include <cerrno>

SaveFailure saveFailureFromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return SaveFailure::NoPermission;
    case ENOSPC:
#ifdef EDQUOT // not every C library has a quota error
    case EDQUOT:
#endif
        return SaveFailure::DiskFull;
    default:
        return SaveFailure::CannotWrite;
    }
}
