#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <utility>

namespace kivo::test {

// A positive number from `name`, or `otherwise` where it is unset or not one.
inline int positiveFromEnvironment(const char *name, int otherwise)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : otherwise;
}

// `name`=k/n: the k-th of n shards, so that shards of one long test run side
// by side. Unset or malformed: the whole of it.
inline std::pair<int, int> environmentShard(const char *name)
{
    const QStringList parts = qEnvironmentVariable(name).split(u'/');
    const int of = parts.size() == 2 ? parts.at(1).toInt() : 0;
    return of > 0 ? std::pair{parts.at(0).toInt() % of, of} : std::pair{0, 1};
}

} // namespace kivo::test
