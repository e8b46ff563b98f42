#pragma once

#include <vector>

#include <QString>
#include <QStringView>

namespace oskel::client {

struct TreeNode;

// One user of the directory, built from one directory line. Tree nodes refer to it.
struct TUser {
    QString UserLog;
    QString Name;
    QString FirstName;
    QString LastName;
    QString DeptID;
    QString DeptName;
    QString Status = QStringLiteral("Offline");
    int OnlineFlag = 0;
    QString Gender;
    QString JobTitle;
    QString EMail;
    QString Address;
    QString PostCode;
    QString HandSet;
    QString Phone;
    QString State;
    QString City;
    QString BirthDay;
    QString Remark;
    bool Disable = false;
    QString Fax;

    int seq = 0;                  // position in the directory, breaks ties in the order
    std::vector<TreeNode*> nodes; // every node of this user, in all three trees

    bool isWoman() const { return Gender == QLatin1String("Female"); }

    // 19 TAB-separated fields; the 19th is the rest of the line. Missing fields are empty.
    static TUser fromDirectoryLine(QStringView line);
};

} // namespace oskel::client
