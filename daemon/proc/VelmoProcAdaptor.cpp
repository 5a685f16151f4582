#include "VelmoProcAdaptor.h"

VelmoProcAdaptor::VelmoProcAdaptor(QObject *parent)
    : QDBusAbstractAdaptor(parent)
{
    setAutoRelaySignals(true);
}

VelmoProcAdaptor::~VelmoProcAdaptor() = default;
