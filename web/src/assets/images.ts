// The three drawings of the main window, made into WebP from drawings/ when
// the front end is built. Shown with an empty alternative text and not
// draggable: they only decorate.
import heartImage from "../../.generated/heart.webp";
import heroImage from "../../.generated/hero.webp";
import sleepingImage from "../../.generated/sleeping.webp";

/** The product home banner's figure (708 × 1500). */
export const HERO_IMAGE: string = heroImage;
/** The product welcome screen's art (1231 × 683). */
export const HEART_IMAGE: string = heartImage;
/** The empty conversation list's sticker (371 × 420). */
export const SLEEPING_IMAGE: string = sleepingImage;
