/*
 * Holds the tray menu's texts as a compile-time table of per-language records and turns it, on
 * first use, into a map of owned TrayStrings. tray_strings picks one record for an
 * interface-language tag: first an exact key match ignoring case, then the record a Chinese script
 * implies, then the tag's primary subtag, and finally English. notice_title maps a notice code to
 * one field of a chosen record. language_display_name gives a language code's English name, taken
 * from a short fixed list or else from the ISO name table.
 */
#include "feedback/tray_texts.h"

#include <array>

#include "base/text.h"
#include "feedback/iso_languages.h"
#include "settings/language_codes.h"
#include "shell/app.h"

namespace korva::feedback {

namespace {

// The texts of one language in field order: auto, cancel, check_updates,
// copy_last_transcript, file_post_process_failed, file_transcription_failed,
// language, mic_permission_denied, microphone_fallback, microphone_silent, model,
// model_load_failed, no_microphone, no_model_selected, other_languages,
// paste_blocked_elevated, paste_failed, post_process_failed, quit,
// recording_failed, settings, settings_reset, transcription_failed, unload_model.
using Texts = std::array<std::string_view, 24>;

// One language's key and its texts. tray_translations indexes by the key. Every key in kRecords is
// lowercase except "zh-TW", which tray_strings also reaches by that exact spelling from its
// Chinese-script branch.
struct Record {
  std::string_view key;
  Texts texts;
};

// "..." is three full stops in every language.
constexpr Record kRecords[] = {
    {"ar",
     {"تلقائي", "إلغاء", "التحقق من وجود تحديثات...", "نسخ آخر نص مفرّغ", "تم التفريغ دون معالجة لاحقة",
      "فشل تفريغ الملف", "اللغة", "تم رفض الوصول إلى الميكروفون", "التسجيل من الميكروفون الافتراضي", "الميكروفون صامت",
      "النموذج",
      "تعذّر تحميل النموذج", "لم يتم العثور على ميكروفون", "لم يتم اختيار نموذج", "لغات أخرى",
      "لا يمكن اللصق في تطبيقات المسؤول", "تعذّر لصق النص", "تم اللصق دون معالجة لاحقة", "خروج",
      "تعذّر بدء التسجيل", "الإعدادات...", "تمت إعادة ضبط الإعدادات", "فشل التفريغ", "إلغاء تحميل النموذج"}},
    {"bg",
     {"Автоматично", "Отказ", "Проверка за актуализации...", "Копиране на последната транскрипция",
      "Транскрибирано без последваща обработка", "Неуспешна транскрипция на файла", "Език",
      "Достъпът до микрофона е отказан", "Записва се от микрофона по подразбиране", "Микрофонът е без звук", "Модел",
      "Неуспешно зареждане на модела",
      "Не е открит микрофон", "Няма избран модел", "Други езици",
      "Не може да се поставя в администраторски приложения", "Неуспешно поставяне на текста",
      "Поставено без последваща обработка", "Изход", "Неуспешно стартиране на записа", "Настройки...", "Настройките бяха нулирани",
      "Неуспешна транскрипция", "Освобождаване на модела"}},
    {"ca",
     {"Automàtic", "Cancel·la", "Cerca actualitzacions...", "Copia l'última transcripció",
      "Transcrit sense postprocessament", "Error en transcriure el fitxer", "Idioma", "Accés al micròfon denegat",
      "S'enregistra amb el micròfon per defecte",
      "El micròfon està en silenci", "Model", "No s'ha pogut carregar el model", "No s'ha trobat cap micròfon",
      "Cap model seleccionat", "Altres idiomes", "No es pot enganxar en apps d'administrador",
      "No s'ha pogut enganxar el text", "Enganxat sense postprocessament", "Surt",
      "No s'ha pogut iniciar l'enregistrament", "Configuració...", "S'ha restablert la configuració", "Error en la transcripció",
      "Allibera el model"}},
    {"cs",
     {"Automaticky", "Zrušit", "Vyhledat aktualizace...", "Kopírovat poslední přepis",
      "Přepsáno bez následného zpracování", "Přepis souboru se nezdařil", "Jazyk", "Přístup k mikrofonu odepřen",
      "Nahrává se z výchozího mikrofonu",
      "Mikrofon je tichý", "Model", "Model se nepodařilo načíst", "Nenalezen žádný mikrofon",
      "Není vybrán žádný model", "Další jazyky", "Nelze vložit do aplikací správce", "Text se nepodařilo vložit",
      "Vloženo bez následného zpracování", "Ukončit", "Nahrávání se nepodařilo spustit", "Nastavení...", "Nastavení bylo obnoveno",
      "Přepis se nezdařil", "Uvolnit model"}},
    {"da",
     {"Automatisk", "Annuller", "Søg efter opdateringer...", "Kopiér seneste transskription",
      "Transskriberet uden efterbehandling", "Transskription af fil mislykkedes", "Sprog",
      "Adgang til mikrofon nægtet", "Optager fra standardmikrofonen", "Mikrofonen er stille", "Model",
      "Kunne ikke indlæse model",
      "Ingen mikrofon fundet", "Ingen model valgt", "Andre sprog", "Kan ikke indsætte i admin-apps",
      "Kunne ikke indsætte tekst", "Indsat uden efterbehandling", "Afslut", "Kunne ikke starte optagelse",
      "Indstillinger...", "Indstillingerne blev nulstillet", "Transskription mislykkedes", "Frigør model"}},
    {"de",
     {"Automatisch", "Abbrechen", "Nach Updates suchen...", "Letzte Transkription kopieren",
      "Ohne Nachbearbeitung transkribiert", "Dateitranskription fehlgeschlagen", "Sprache",
      "Mikrofonzugriff verweigert", "Aufnahme über das Standardmikrofon", "Mikrofon ist stumm", "Modell",
      "Modell konnte nicht geladen werden",
      "Kein Mikrofon gefunden", "Kein Modell ausgewählt", "Weitere Sprachen",
      "Einfügen in Admin-Apps nicht möglich", "Text konnte nicht eingefügt werden",
      "Ohne Nachbearbeitung eingefügt", "Beenden", "Aufnahme konnte nicht gestartet werden",
      "Einstellungen...", "Einstellungen wurden zurückgesetzt", "Transkription fehlgeschlagen", "Modell entladen"}},
    {"en",
     {"Auto", "Cancel", "Check for Updates...", "Copy Last Transcript", "Transcribed Without Post-Processing",
      "File Transcription Failed", "Language", "Microphone Access Denied", "Recording from Default Microphone",
      "Microphone Is Silent", "Model",
      "Failed to Load Model", "No Microphone Found", "No Model Selected", "Other Languages",
      "Can't Paste into Admin Apps", "Failed to Paste Text", "Pasted Without Post-Processing", "Quit",
      "Failed to Start Recording", "Settings...", "Settings Were Reset", "Transcription Failed", "Unload Model"}},
    {"es",
     {"Automático", "Cancelar", "Buscar actualizaciones...", "Copiar última transcripción",
      "Transcrito sin posprocesamiento", "Error al transcribir el archivo", "Idioma",
      "Acceso al micrófono denegado", "Grabando con el micrófono predeterminado", "El micrófono está en silencio",
      "Modelo", "Error al cargar el modelo",
      "No se encontró ningún micrófono", "Ningún modelo seleccionado", "Otros idiomas",
      "No se puede pegar en apps de administrador", "Error al pegar el texto", "Pegado sin posprocesamiento",
      "Salir", "Error al iniciar la grabación", "Configuración...", "Se restableció la configuración", "Error en la transcripción",
      "Liberar modelo"}},
    {"fr",
     {"Automatique", "Annuler", "Rechercher des mises à jour...", "Copier la dernière transcription",
      "Transcrit sans post-traitement", "Échec de la transcription du fichier", "Langue",
      "Accès au microphone refusé", "Enregistrement avec le microphone par défaut", "Le microphone est muet", "Modèle",
      "Échec du chargement du modèle",
      "Aucun microphone trouvé", "Aucun modèle sélectionné", "Autres langues", "Collage bloqué par une app admin",
      "Échec du collage du texte", "Collé sans post-traitement", "Quitter", "Échec de l'enregistrement",
      "Paramètres...", "Paramètres réinitialisés", "Échec de la transcription", "Décharger le modèle"}},
    {"he",
     {"אוטומטי", "ביטול", "בדיקת עדכונים...", "העתקת התמליל האחרון", "תומלל ללא עיבוד נוסף", "תמלול הקובץ נכשל",
      "שפה", "הגישה למיקרופון נדחתה", "מקליט ממיקרופון ברירת המחדל", "המיקרופון שקט", "מודל", "טעינת המודל נכשלה",
      "לא נמצא מיקרופון",
      "לא נבחר מודל", "שפות נוספות", "לא ניתן להדביק באפליקציות מנהל", "הדבקת הטקסט נכשלה",
      "הודבק ללא עיבוד נוסף", "יציאה", "התחלת ההקלטה נכשלה", "הגדרות...", "ההגדרות אופסו", "התמלול נכשל", "פריקת המודל"}},
    {"hi",
     {"स्वचालित", "रद्द करें", "अपडेट की जाँच करें...", "अंतिम ट्रांसक्रिप्ट कॉपी करें",
      "पोस्ट-प्रोसेसिंग के बिना ट्रांसक्राइब किया गया", "फ़ाइल ट्रांसक्रिप्शन विफल", "भाषा",
      "माइक्रोफ़ोन एक्सेस अस्वीकृत", "डिफ़ॉल्ट माइक्रोफ़ोन से रिकॉर्डिंग हो रही है", "माइक्रोफ़ोन मौन है", "मॉडल",
      "मॉडल लोड नहीं हो सका",
      "कोई माइक्रोफ़ोन नहीं मिला", "कोई मॉडल चयनित नहीं", "अन्य भाषाएँ", "एडमिन ऐप्स में पेस्ट नहीं कर सकते",
      "टेक्स्ट पेस्ट नहीं हो सका", "पोस्ट-प्रोसेसिंग के बिना पेस्ट किया गया", "बाहर निकलें",
      "रिकॉर्डिंग शुरू नहीं हो सकी", "सेटिंग्स...", "सेटिंग्स रीसेट हो गईं", "ट्रांसक्रिप्शन विफल", "मॉडल अनलोड करें"}},
    {"id",
     {"Otomatis", "Batal", "Periksa Pembaruan...", "Salin Transkrip Terakhir", "Ditranskripsi Tanpa Pascaproses",
      "Transkripsi File Gagal", "Bahasa", "Akses Mikrofon Ditolak", "Merekam dari Mikrofon Bawaan",
      "Mikrofon Tidak Bersuara", "Model",
      "Gagal Memuat Model", "Mikrofon Tidak Ditemukan", "Belum Ada Model Dipilih", "Bahasa Lainnya",
      "Tidak Dapat Menempel ke Aplikasi Admin", "Gagal Menempelkan Teks", "Ditempel Tanpa Pascaproses",
      "Keluar", "Gagal Memulai Perekaman", "Pengaturan...", "Pengaturan diatur ulang", "Transkripsi Gagal", "Lepaskan Model"}},
    {"it",
     {"Automatico", "Annulla", "Controlla aggiornamenti...", "Copia ultima trascrizione",
      "Trascritto senza post-elaborazione", "Trascrizione del file non riuscita", "Lingua",
      "Accesso al microfono negato", "Registrazione dal microfono predefinito", "Il microfono è muto", "Modello",
      "Impossibile caricare il modello",
      "Nessun microfono trovato", "Nessun modello selezionato", "Altre lingue",
      "Impossibile incollare nelle app admin", "Impossibile incollare il testo",
      "Incollato senza post-elaborazione", "Esci", "Impossibile avviare la registrazione", "Impostazioni...", "Impostazioni ripristinate",
      "Trascrizione non riuscita", "Rilascia modello"}},
    {"ja",
     {"自動", "キャンセル", "アップデートを確認...", "最後の文字起こしをコピー", "後処理なしで文字起こししました",
      "ファイルの文字起こしに失敗しました", "言語", "マイクへのアクセスが拒否されました", "既定のマイクで録音中", "マイクが無音です",
      "モデル", "モデルを読み込めませんでした", "マイクが見つかりません", "モデルが選択されていません",
      "その他の言語", "管理者アプリには貼り付けできません", "テキストを貼り付けできませんでした",
      "後処理なしで貼り付けました", "終了", "録音を開始できませんでした", "設定...", "設定がリセットされました", "文字起こしに失敗しました",
      "モデルをアンロード"}},
    {"ko",
     {"자동", "취소", "업데이트 확인...", "마지막 전사 내용 복사", "후처리 없이 전사됨", "파일 전사 실패", "언어",
      "마이크 접근 거부됨", "기본 마이크로 녹음 중", "마이크에서 소리가 나지 않음", "모델", "모델을 불러오지 못함", "마이크를 찾을 수 없음",
      "선택된 모델 없음", "기타 언어", "관리자 앱에는 붙여넣을 수 없음", "텍스트를 붙여넣지 못함",
      "후처리 없이 붙여넣음", "종료", "녹음을 시작하지 못함", "설정...", "설정이 초기화되었습니다", "전사 실패", "모델 언로드"}},
    {"ne",
     {"स्वचालित", "रद्द गर्नुहोस्", "अद्यावधिकहरू जाँच गर्नुहोस्...", "अन्तिम ट्रान्सक्रिप्ट प्रतिलिपि गर्नुहोस्",
      "पोस्ट-प्रोसेसिङ बिना ट्रान्सक्राइब गरियो", "फाइल ट्रान्सक्रिप्सन असफल भयो", "भाषा",
      "माइक्रोफोन पहुँच अस्वीकार गरियो", "पूर्वनिर्धारित माइक्रोफोनबाट रेकर्ड हुँदैछ", "माइक्रोफोन मौन छ", "मोडेल",
      "मोडेल लोड गर्न असफल",
      "माइक्रोफोन फेला परेन", "कुनै मोडेल चयन गरिएको छैन", "अन्य भाषाहरू", "एडमिन एपहरूमा टाँस्न सकिँदैन",
      "पाठ टाँस्न असफल", "पोस्ट-प्रोसेसिङ बिना टाँसियो", "बाहिर निस्कनुहोस्", "रेकर्डिङ सुरु गर्न असफल",
      "सेटिङहरू...", "सेटिङहरू रिसेट भए", "ट्रान्सक्रिप्सन असफल भयो", "मोडेल अनलोड गर्नुहोस्"}},
    {"nl",
     {"Automatisch", "Annuleren", "Controleren op updates...", "Laatste transcriptie kopiëren",
      "Getranscribeerd zonder nabewerking", "Bestandstranscriptie mislukt", "Taal", "Microfoontoegang geweigerd",
      "Opname via standaardmicrofoon",
      "Microfoon is stil", "Model", "Model laden mislukt", "Geen microfoon gevonden", "Geen model geselecteerd",
      "Andere talen", "Kan niet plakken in beheerdersapps", "Tekst plakken mislukt", "Geplakt zonder nabewerking",
      "Afsluiten", "Opname starten mislukt", "Instellingen...", "Instellingen zijn hersteld", "Transcriptie mislukt", "Model ontladen"}},
    {"pl",
     {"Automatycznie", "Anuluj", "Sprawdź aktualizacje...", "Kopiuj ostatnią transkrypcję",
      "Transkrypcja bez przetwarzania końcowego", "Transkrypcja pliku nie powiodła się", "Język",
      "Odmowa dostępu do mikrofonu", "Nagrywanie z mikrofonu domyślnego", "Mikrofon milczy", "Model",
      "Nie udało się wczytać modelu",
      "Nie znaleziono mikrofonu", "Nie wybrano modelu", "Inne języki",
      "Nie można wkleić do aplikacji administratora", "Nie udało się wkleić tekstu",
      "Wklejono bez przetwarzania końcowego", "Zakończ", "Nie udało się rozpocząć nagrywania", "Ustawienia...", "Ustawienia zostały zresetowane",
      "Transkrypcja nie powiodła się", "Zwolnij model"}},
    {"pt",
     {"Automático", "Cancelar", "Verificar atualizações...", "Copiar última transcrição",
      "Transcrito sem pós-processamento", "Falha na transcrição do arquivo", "Idioma",
      "Acesso ao microfone negado", "Gravando com o microfone padrão", "O microfone está mudo", "Modelo",
      "Falha ao carregar o modelo",
      "Nenhum microfone encontrado", "Nenhum modelo selecionado", "Outros idiomas",
      "Não é possível colar em apps de administrador", "Falha ao colar o texto", "Colado sem pós-processamento",
      "Sair", "Falha ao iniciar a gravação", "Configurações...", "As configurações foram redefinidas", "Falha na transcrição", "Liberar modelo"}},
    {"ru",
     {"Авто", "Отмена", "Проверить обновления...", "Копировать последнюю расшифровку",
      "Расшифровано без постобработки", "Не удалось расшифровать файл", "Язык", "Доступ к микрофону запрещён",
      "Запись с микрофона по умолчанию",
      "Микрофон молчит", "Модель", "Не удалось загрузить модель", "Микрофон не найден", "Модель не выбрана",
      "Другие языки", "Нельзя вставить в приложения администратора", "Не удалось вставить текст",
      "Вставлено без постобработки", "Выход", "Не удалось начать запись", "Настройки...", "Настройки сброшены", "Ошибка расшифровки",
      "Выгрузить модель"}},
    {"sv",
     {"Automatiskt", "Avbryt", "Sök efter uppdateringar...", "Kopiera senaste transkription",
      "Transkriberat utan efterbearbetning", "Filtranskribering misslyckades", "Språk", "Mikrofonåtkomst nekad",
      "Spelar in från standardmikrofonen",
      "Mikrofonen är tyst", "Modell", "Kunde inte läsa in modellen", "Ingen mikrofon hittades",
      "Ingen modell vald", "Andra språk", "Kan inte klistra in i admin-appar", "Kunde inte klistra in text",
      "Inklistrat utan efterbearbetning", "Avsluta", "Kunde inte starta inspelningen", "Inställningar...", "Inställningarna återställdes",
      "Transkribering misslyckades", "Ladda ur modellen"}},
    {"tr",
     {"Otomatik", "İptal", "Güncellemeleri Denetle...", "Son Metni Kopyala", "Son İşlem Olmadan Yazıya Döküldü",
      "Dosya Yazıya Dökülemedi", "Dil", "Mikrofon Erişimi Reddedildi", "Varsayılan Mikrofondan Kaydediliyor",
      "Mikrofon Sessiz", "Model",
      "Model Yüklenemedi", "Mikrofon Bulunamadı", "Model Seçilmedi", "Diğer Diller",
      "Yönetici Uygulamalarına Yapıştırılamıyor", "Metin Yapıştırılamadı", "Son İşlem Olmadan Yapıştırıldı",
      "Çık", "Kayıt Başlatılamadı", "Ayarlar...", "Ayarlar sıfırlandı", "Yazıya Dökme Başarısız", "Modeli Bellekten Kaldır"}},
    {"uk",
     {"Авто", "Скасувати", "Перевірити оновлення...", "Копіювати останню розшифровку",
      "Розшифровано без постобробки", "Не вдалося розшифрувати файл", "Мова", "Доступ до мікрофона заборонено",
      "Запис з типового мікрофона",
      "Мікрофон мовчить", "Модель", "Не вдалося завантажити модель", "Мікрофон не знайдено", "Модель не вибрано",
      "Інші мови", "Не можна вставити в програми адміністратора", "Не вдалося вставити текст",
      "Вставлено без постобробки", "Вийти", "Не вдалося почати запис", "Налаштування...", "Налаштування скинуто", "Помилка розшифровки",
      "Вивантажити модель"}},
    {"vi",
     {"Tự động", "Hủy", "Kiểm tra cập nhật...", "Sao chép bản chép lời gần nhất", "Đã chép lời không qua hậu xử lý",
      "Chép lời tệp thất bại", "Ngôn ngữ", "Quyền truy cập micrô bị từ chối", "Đang ghi âm bằng micrô mặc định",
      "Micrô không có âm thanh", "Mô hình",
      "Không tải được mô hình", "Không tìm thấy micrô", "Chưa chọn mô hình", "Ngôn ngữ khác",
      "Không thể dán vào ứng dụng quản trị", "Không dán được văn bản", "Đã dán không qua hậu xử lý", "Thoát",
      "Không bắt đầu ghi âm được", "Cài đặt...", "Cài đặt đã được đặt lại", "Chép lời thất bại", "Gỡ mô hình khỏi bộ nhớ"}},
    {"zh",
     {"自动", "取消", "检查更新...", "复制上次转写", "已转写（未后期处理）", "文件转写失败", "语言",
      "麦克风访问被拒绝", "正在使用默认麦克风录音", "麦克风无声", "模型", "模型加载失败", "未找到麦克风", "未选择模型", "其他语言",
      "无法粘贴到管理员应用", "文本粘贴失败", "已粘贴（未后期处理）", "退出", "无法开始录音", "设置...", "设置已重置",
      "转写失败", "卸载模型"}},
    {"zh-TW",
     {"自動", "取消", "檢查更新...", "複製上次轉錄", "已轉錄（未經後製處理）", "檔案轉錄失敗", "語言",
      "麥克風存取遭拒", "正在使用預設麥克風錄音", "麥克風無聲", "模型", "模型載入失敗", "找不到麥克風", "未選擇模型", "其他語言",
      "無法貼到系統管理員應用程式", "文字貼上失敗", "已貼上（未經後製處理）", "結束", "無法開始錄音", "設定...", "設定已重設",
      "轉錄失敗", "卸載模型"}},
};

// Copies one record's views into an owned TrayStrings. Position i of the record lands in
// fields[i], so the pointer list must follow the same order as the Texts comment above. With that
// order, the first text fills auto_language and the last fills unload_model.
TrayStrings from_texts(const Texts& t) {
  TrayStrings s;
  std::string* fields[] = {&s.auto_language,
                           &s.cancel,
                           &s.check_updates,
                           &s.copy_last_transcript,
                           &s.file_post_process_failed,
                           &s.file_transcription_failed,
                           &s.language,
                           &s.mic_permission_denied,
                           &s.microphone_fallback,
                           &s.microphone_silent,
                           &s.model,
                           &s.model_load_failed,
                           &s.no_microphone,
                           &s.no_model_selected,
                           &s.other_languages,
                           &s.paste_blocked_elevated,
                           &s.paste_failed,
                           &s.post_process_failed,
                           &s.quit,
                           &s.recording_failed,
                           &s.settings,
                           &s.settings_reset,
                           &s.transcription_failed,
                           &s.unload_model};
  // Checks only that both counts agree (24 and 24). A swapped pair of pointers would still compile
  // and would put one item's text under another item.
  static_assert(std::size(fields) == std::tuple_size_v<Texts>);
  // Each string_view points into the constant table. std::string copies it, so the returned
  // TrayStrings owns all of its texts.
  for (std::size_t i = 0; i < t.size(); ++i) *fields[i] = std::string(t[i]);
  return s;
}

// Compares the two after text::ascii_lower on both sides. This lets the table key "zh-TW" match
// the already lowered tag "zh-tw".
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

}  // namespace

// The map is built once, on the first call, through a function-local static; C++ runs that
// initialisation only once, even when threads race into it. Later calls return the same map, so
// references into it stay valid for the rest of the program.
const std::map<std::string, TrayStrings, std::less<>>& tray_translations() {
  static const std::map<std::string, TrayStrings, std::less<>> table = [] {
    std::map<std::string, TrayStrings, std::less<>> t;
    // Each key is copied into a std::string for the map. The std::less<> comparator still allows
    // lookups by string_view without building a string. If a key appeared twice, emplace would
    // keep the first record and drop the second.
    for (const Record& r : kRecords) t.emplace(std::string(r.key), from_texts(r.texts));
    return t;
  }();
  return table;
}

// Returns a copy, so the caller can keep it without holding a reference into the shared map.
TrayStrings tray_strings(std::string_view language) {
  const auto& table = tray_translations();
  // Normalises the tag before any lookup: lowercase first, then underscores become hyphens. So
  // "zh_TW" and "ZH-tw" both become "zh-tw".
  std::string tag = text::to_lower(language);
  for (char& c : tag)
    if (c == '_') c = '-';

  // First pass: a linear scan over every key, comparing without regard to case. The key "zh-TW"
  // keeps its capitals while the tag is now lowercase, so a plain find would miss it.
  for (const auto& [key, strings] : table)
    if (equals_ignoring_ascii_case(key, tag)) return strings;

  // Second pass, reached only when no key matched. The candidate key is chosen from the script the
  // locale implies.
  std::string candidate;
  // A tag for which the script lookup yields nothing is treated like AsTranscribed. Taiwan and
  // Hong Kong traditional scripts both go to the "zh-TW" record, and simplified goes to "zh".
  switch (settings::chinese_script_from_locale(tag).value_or(settings::ChineseScript::AsTranscribed)) {
    case settings::ChineseScript::TraditionalTw:
    case settings::ChineseScript::TraditionalHk: candidate = "zh-TW"; break;
    case settings::ChineseScript::Simplified: candidate = "zh"; break;
    // Any other tag is cut to the text before its first hyphen, so "pt-br" gives "pt". A tag with
    // no hyphen stays whole, because find returns npos and substr(0, npos) takes everything. An
    // empty tag gives an empty candidate, which no key matches.
    case settings::ChineseScript::AsTranscribed: candidate = tag.substr(0, tag.find('-')); break;
  }
  // An exact, case-sensitive lookup. The candidate is either a lowercased prefix or the literal
  // "zh-TW", and both can match the keys as written.
  if (auto it = table.find(candidate); it != table.end()) return it->second;
  // Last resort for an unknown or empty tag: the English record. kRecords contains "en", so the
  // shell::fatal branch is reached only if the table itself loses that record.
  auto en = table.find("en");
  if (en == table.end()) shell::fatal("English translations must exist");
  return en->second;
}

// Returns a reference into `s`, so the caller must keep that TrayStrings alive while using the
// title. Each of the fourteen listed codes has its own field, and several are reused as menu or
// notice titles elsewhere.
const std::string& notice_title(const TrayStrings& s, NoticeCode code) {
  switch (code) {
    case NoticeCode::TranscriptionFailed: return s.transcription_failed;
    case NoticeCode::PasteFailed: return s.paste_failed;
    case NoticeCode::PasteBlockedElevated: return s.paste_blocked_elevated;
    case NoticeCode::NoMicrophone: return s.no_microphone;
    case NoticeCode::MicrophoneSilent: return s.microphone_silent;
    case NoticeCode::MicPermissionDenied: return s.mic_permission_denied;
    case NoticeCode::RecordingFailed: return s.recording_failed;
    case NoticeCode::ModelLoadFailed: return s.model_load_failed;
    case NoticeCode::NoModelSelected: return s.no_model_selected;
    case NoticeCode::PostProcessFailed: return s.post_process_failed;
    case NoticeCode::FileTranscriptionFailed: return s.file_transcription_failed;
    case NoticeCode::FilePostProcessFailed: return s.file_post_process_failed;
    case NoticeCode::MicrophoneFallback: return s.microphone_fallback;
    case NoticeCode::SettingsReset: return s.settings_reset;
  }
  // Reached only for a value that matches no case above, such as an integer cast to NoticeCode.
  // The function then gives the transcription-failed title instead of ending without a return.
  return s.transcription_failed;
}

// Works on the canonical form of the code, so codes that canonical_language_code folds into one
// canonical form get one name.
std::string language_display_name(std::string_view code) {
  std::string canonical = settings::canonical_language_code(code);
  // Six names checked before the ISO table, and they take precedence over it. The match is exact
  // on the canonical code, so "yue" gives "Cantonese" and "nb" gives "Norwegian".
  static constexpr std::pair<std::string_view, std::string_view> kFixed[] = {
      {"el", "Greek"}, {"ht", "Haitian Creole"}, {"nb", "Norwegian"},
      {"pa", "Punjabi"}, {"ps", "Pashto"},       {"yue", "Cantonese"}};
  for (const auto& [c, name] : kFixed)
    if (canonical == c) return std::string(name);
  // Otherwise uses the ISO table's name when the table has one for the canonical code.
  if (auto name = iso_language_name(canonical)) return std::string(*name);
  // When neither list knows the code, the canonical code itself is returned as the label, so an
  // unnamed language still appears in the submenu.
  return canonical;
}

}  // namespace korva::feedback
