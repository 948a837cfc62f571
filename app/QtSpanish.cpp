/*
 * Loads Qt's own Spanish translations from the Qt installation's translations folder and installs
 * them for the application.
 */
#include "app/QtSpanish.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtSpanish(QCoreApplication* app) {
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_es"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // On a failed load the translator is freed at once rather than staying a child of app
        // until exit.
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
