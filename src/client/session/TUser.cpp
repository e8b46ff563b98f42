/*
 * Splits one TAB-separated directory line into the 19 fields of a TUser and turns the Disable
 * field into a bool.
 */
#include "client/session/TUser.h"

namespace oskel::client {

TUser TUser::fromDirectoryLine(QStringView line)
{
    QString f[19];
    int field = 0;
    qsizetype start = 0;
    // The loop splits on at most 18 tabs, and everything left, tabs included, becomes the last
    // field. For example, a line with 3 tabs fills f[0] to f[3], and the other fields stay empty.
    while (field < 18) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'), start);
        if (tab < 0)
            break;
        f[field++] = line.mid(start, tab - start).toString();
        start = tab + 1;
    }
    f[field] = line.mid(start).toString();

    TUser u;
    u.UserLog = f[0];
    u.Name = f[1];
    u.FirstName = f[2];
    u.LastName = f[3];
    u.DeptID = f[4];
    u.DeptName = f[5];
    u.Gender = f[6];
    u.JobTitle = f[7];
    u.EMail = f[8];
    u.Address = f[9];
    u.PostCode = f[10];
    u.HandSet = f[11];
    u.Phone = f[12];
    u.State = f[13];
    u.City = f[14];
    u.BirthDay = f[15];
    u.Remark = f[16];
    // Disable is read as a number when possible, after trimming: " 0 " gives false and "2" gives
    // true. Otherwise only "true", in any case, counts as true.
    const QString disable = f[17].trimmed();
    bool number = false;
    const int n = disable.toInt(&number);
    u.Disable = number ? n != 0 : disable.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    u.Fax = f[18];
    return u;
}

} // namespace oskel::client
