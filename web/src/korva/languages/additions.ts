// What the cross-language library adds to the interface texts of English and
// French: the sidebar entry of the product home and the names of the four
// cross-language bindings. Other languages fall back to English for them.
export const TRANSLATION_ADDITIONS = {
  en: {
    sidebar: { korva: "korva" },
    settings: {
      general: {
        shortcut: {
          bindings: {
            korva_read: {
              name: "Read a message",
              description:
                "Translates the selected message, or the conversation's latest messages, into your language, in a popup.",
            },
            korva_write: {
              name: "Write a message",
              description: "Swaps the message you're typing for its translation.",
            },
            korva_pick_language: {
              name: "Conversation language",
              description: "Opens the quick picker to set or fix the language of the conversation in front.",
            },
            korva_speak: {
              name: "Speak a message",
              description:
                "Hold it, say your message in your language, let go: it's written translated at your cursor.",
            },
          },
        },
      },
    },
  },
  fr: {
    sidebar: { korva: "korva" },
    settings: {
      general: {
        shortcut: {
          bindings: {
            korva_read: {
              name: "Lire un message",
              description:
                "Traduit le message sélectionné, ou les derniers messages de la conversation, dans ta langue, dans une popup.",
            },
            korva_write: {
              name: "Écrire un message",
              description: "Remplace le message que tu tapes par sa traduction.",
            },
            korva_pick_language: {
              name: "Langue de la conversation",
              description:
                "Ouvre le sélecteur rapide pour choisir ou corriger la langue de la conversation au premier plan.",
            },
            korva_speak: {
              name: "Dire un message",
              description: "Maintiens-le, dis ton message dans ta langue, relâche : il s'écrit traduit à ton curseur.",
            },
          },
        },
      },
    },
  },
} as const;
