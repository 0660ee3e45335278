; The installer's and the uninstaller's own messages in each language it shows its pages in
; (the pages themselves are the Modern UI's, in the same languages). Each message is one
; LangString per language, used as $(name); the variables in them are filled when shown.
; Included by CV_FU_TCompressor.nsi after its languages and variables.

; The program or one of its files is in use ($0: the folder, $1: the file), asked with Retry
LangString runningAsk ${LANG_ENGLISH} "${PRODUCT} is running from $0 ($1 is in use).$\r$\n$\r$\nClose ${PRODUCT}, then choose Retry."
LangString runningAsk ${LANG_GERMAN} "${PRODUCT} wird aus $0 ausgeführt ($1 ist in Gebrauch).$\r$\n$\r$\nSchließen Sie ${PRODUCT} und wählen Sie dann „Wiederholen“."
LangString runningAsk ${LANG_FRENCH} "${PRODUCT} est en cours d'exécution depuis $0 ($1 est utilisé).$\r$\n$\r$\nFermez ${PRODUCT}, puis choisissez « Réessayer »."
LangString runningAsk ${LANG_SPANISH} "${PRODUCT} se está ejecutando desde $0 ($1 está en uso).$\r$\n$\r$\nCierre ${PRODUCT} y elija «Reintentar»."
LangString runningAsk ${LANG_ITALIAN} "${PRODUCT} è in esecuzione da $0 ($1 è in uso).$\r$\n$\r$\nChiudere ${PRODUCT}, quindi scegliere «Riprova»."
LangString runningAsk ${LANG_JAPANESE} "${PRODUCT} が $0 から実行されています（$1 が使用中です）。$\r$\n$\r$\n${PRODUCT} を閉じてから「再試行」を選んでください。"

; The same, told by a run that ends there
LangString runningReport ${LANG_ENGLISH} "${PRODUCT} is running from $0: $1 is in use and cannot be replaced or removed. Close the program and run this again. Nothing was changed."
LangString runningReport ${LANG_GERMAN} "${PRODUCT} wird aus $0 ausgeführt: $1 ist in Gebrauch und kann nicht ersetzt oder entfernt werden. Schließen Sie das Programm und starten Sie dies erneut. Es wurde nichts geändert."
LangString runningReport ${LANG_FRENCH} "${PRODUCT} est en cours d'exécution depuis $0 : $1 est utilisé et ne peut être ni remplacé ni supprimé. Fermez le programme et relancez cette opération. Rien n'a été modifié."
LangString runningReport ${LANG_SPANISH} "${PRODUCT} se está ejecutando desde $0: $1 está en uso y no se puede reemplazar ni quitar. Cierre el programa y vuelva a ejecutar esto. No se ha cambiado nada."
LangString runningReport ${LANG_ITALIAN} "${PRODUCT} è in esecuzione da $0: $1 è in uso e non può essere sostituito né rimosso. Chiudere il programma ed eseguire di nuovo questa operazione. Non è stato modificato nulla."
LangString runningReport ${LANG_JAPANESE} "${PRODUCT} が $0 から実行されています：$1 が使用中のため、置き換えも削除もできません。プログラムを閉じてから、もう一度実行してください。何も変更されていません。"

; An earlier install is in another folder ($earlier) than the one chosen ($0)
LangString installedElsewhereAsk ${LANG_ENGLISH} "${PRODUCT} is already installed in $earlier.$\r$\n$\r$\nTo install it in $0 instead, uninstall it first."
LangString installedElsewhereAsk ${LANG_GERMAN} "${PRODUCT} ist bereits in $earlier installiert.$\r$\n$\r$\nUm es stattdessen in $0 zu installieren, deinstallieren Sie es zuerst."
LangString installedElsewhereAsk ${LANG_FRENCH} "${PRODUCT} est déjà installé dans $earlier.$\r$\n$\r$\nPour l'installer plutôt dans $0, désinstallez-le d'abord."
LangString installedElsewhereAsk ${LANG_SPANISH} "${PRODUCT} ya está instalado en $earlier.$\r$\n$\r$\nPara instalarlo en $0, desinstálelo primero."
LangString installedElsewhereAsk ${LANG_ITALIAN} "${PRODUCT} è già installato in $earlier.$\r$\n$\r$\nPer installarlo invece in $0, disinstallarlo prima."
LangString installedElsewhereAsk ${LANG_JAPANESE} "${PRODUCT} はすでに $earlier にインストールされています。$\r$\n$\r$\n$0 にインストールするには、先にアンインストールしてください。"

; The same, told by a run that ends there
LangString installedElsewhereReport ${LANG_ENGLISH} "${PRODUCT} is already installed in $earlier; uninstall it before installing it in $0. Nothing was changed."
LangString installedElsewhereReport ${LANG_GERMAN} "${PRODUCT} ist bereits in $earlier installiert; deinstallieren Sie es, bevor Sie es in $0 installieren. Es wurde nichts geändert."
LangString installedElsewhereReport ${LANG_FRENCH} "${PRODUCT} est déjà installé dans $earlier ; désinstallez-le avant de l'installer dans $0. Rien n'a été modifié."
LangString installedElsewhereReport ${LANG_SPANISH} "${PRODUCT} ya está instalado en $earlier; desinstálelo antes de instalarlo en $0. No se ha cambiado nada."
LangString installedElsewhereReport ${LANG_ITALIAN} "${PRODUCT} è già installato in $earlier; disinstallarlo prima di installarlo in $0. Non è stato modificato nulla."
LangString installedElsewhereReport ${LANG_JAPANESE} "${PRODUCT} はすでに $earlier にインストールされています。$0 にインストールする前にアンインストールしてください。何も変更されていません。"

; The chosen folder holds a file of another program ($foreign), on the folder page
LangString foreignFileAsk ${LANG_ENGLISH} "$INSTDIR already holds $foreign, which ${PRODUCT} did not put there and would replace.$\r$\n$\r$\nChoose another folder: a new one, or one without files of another program."
LangString foreignFileAsk ${LANG_GERMAN} "$INSTDIR enthält bereits $foreign, das nicht von ${PRODUCT} stammt und ersetzt würde.$\r$\n$\r$\nWählen Sie einen anderen Ordner: einen neuen oder einen ohne Dateien eines anderen Programms."
LangString foreignFileAsk ${LANG_FRENCH} "$INSTDIR contient déjà $foreign, que ${PRODUCT} n'y a pas mis et qui serait remplacé.$\r$\n$\r$\nChoisissez un autre dossier : un nouveau, ou un dossier sans fichiers d'un autre programme."
LangString foreignFileAsk ${LANG_SPANISH} "$INSTDIR ya contiene $foreign, que no puso ${PRODUCT} y que se reemplazaría.$\r$\n$\r$\nElija otra carpeta: una nueva, o una sin archivos de otro programa."
LangString foreignFileAsk ${LANG_ITALIAN} "$INSTDIR contiene già $foreign, che non vi è stato messo da ${PRODUCT} e verrebbe sostituito.$\r$\n$\r$\nScegliere un'altra cartella: una nuova, o una senza file di un altro programma."
LangString foreignFileAsk ${LANG_JAPANESE} "$INSTDIR にはすでに $foreign があります。これは ${PRODUCT} が置いたものではなく、置き換えられてしまいます。$\r$\n$\r$\n別のフォルダーを選んでください：新しいフォルダー、または他のプログラムのファイルがないフォルダーです。"

; The same, told by a run that ends there
LangString foreignFileReport ${LANG_ENGLISH} "$INSTDIR already holds $foreign, which this installer did not put there and would replace. Choose another folder: a new one, or one without files of another program. Nothing was changed."
LangString foreignFileReport ${LANG_GERMAN} "$INSTDIR enthält bereits $foreign, das nicht von diesem Installationsprogramm stammt und ersetzt würde. Wählen Sie einen anderen Ordner: einen neuen oder einen ohne Dateien eines anderen Programms. Es wurde nichts geändert."
LangString foreignFileReport ${LANG_FRENCH} "$INSTDIR contient déjà $foreign, que ce programme d'installation n'y a pas mis et qui serait remplacé. Choisissez un autre dossier : un nouveau, ou un dossier sans fichiers d'un autre programme. Rien n'a été modifié."
LangString foreignFileReport ${LANG_SPANISH} "$INSTDIR ya contiene $foreign, que no puso este instalador y que se reemplazaría. Elija otra carpeta: una nueva, o una sin archivos de otro programa. No se ha cambiado nada."
LangString foreignFileReport ${LANG_ITALIAN} "$INSTDIR contiene già $foreign, che non vi è stato messo da questo programma di installazione e verrebbe sostituito. Scegliere un'altra cartella: una nuova, o una senza file di un altro programma. Non è stato modificato nulla."
LangString foreignFileReport ${LANG_JAPANESE} "$INSTDIR にはすでに $foreign があります。これはこのインストーラーが置いたものではなく、置き換えられてしまいます。別のフォルダーを選んでください：新しいフォルダー、または他のプログラムのファイルがないフォルダーです。何も変更されていません。"

; The install could not be recorded
LangString notRecorded ${LANG_ENGLISH} "Could not write the uninstaller, the Start-menu entry or the entry in Apps for $INSTDIR."
LangString notRecorded ${LANG_GERMAN} "Das Deinstallationsprogramm, der Eintrag im Startmenü oder der Eintrag unter „Apps“ für $INSTDIR konnte nicht geschrieben werden."
LangString notRecorded ${LANG_FRENCH} "Impossible d'écrire le programme de désinstallation, l'entrée du menu Démarrer ou l'entrée dans « Applications » pour $INSTDIR."
LangString notRecorded ${LANG_SPANISH} "No se pudo escribir el desinstalador, la entrada del menú Inicio o la entrada en «Aplicaciones» para $INSTDIR."
LangString notRecorded ${LANG_ITALIAN} "Impossibile scrivere il programma di disinstallazione, la voce del menu Start o la voce in «App» per $INSTDIR."
LangString notRecorded ${LANG_JAPANESE} "$INSTDIR のアンインストーラー、スタート メニューの項目、または「アプリ」の項目を書き込めませんでした。"

; The uninstall could not remove the program
LangString notRemoved ${LANG_ENGLISH} "Could not remove the program from $INSTDIR; close it and run this again."
LangString notRemoved ${LANG_GERMAN} "Das Programm konnte nicht aus $INSTDIR entfernt werden; schließen Sie es und starten Sie dies erneut."
LangString notRemoved ${LANG_FRENCH} "Impossible de supprimer le programme de $INSTDIR ; fermez-le et relancez cette opération."
LangString notRemoved ${LANG_SPANISH} "No se pudo quitar el programa de $INSTDIR; ciérrelo y vuelva a ejecutar esto."
LangString notRemoved ${LANG_ITALIAN} "Impossibile rimuovere il programma da $INSTDIR; chiuderlo ed eseguire di nuovo questa operazione."
LangString notRemoved ${LANG_JAPANESE} "$INSTDIR からプログラムを削除できませんでした。プログラムを閉じてから、もう一度実行してください。"
