#include "core/uuid.h"

#include <QUuid>

namespace core {

std::string uuid4()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

} // namespace core
