#include "VelmoNetAdaptor.h"

VelmoNetAdaptor::VelmoNetAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoNetAdaptor::~VelmoNetAdaptor() = default;
