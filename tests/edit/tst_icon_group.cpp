#include "edit_test_support_p.h"
class T : public QObject { Q_OBJECT };
QTEST_GUILESS_MAIN(T)
#include "tst_icon_group.moc"
