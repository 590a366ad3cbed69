// What the model catalog is, what it does not promise, and what stays with the user.
import type { ReactNode } from "react";

function Section({ heading, children }: { heading: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-lg font-semibold text-foreground">{heading}</h2>
      {children}
    </section>
  );
}

function P({ children }: { children: ReactNode }) {
  return <p className="leading-relaxed text-muted-foreground">{children}</p>;
}

export function CatalogLicenseNotice() {
  return (
    <div className="h-full overflow-auto" data-testid="license-notice">
      <article className="mx-auto flex w-full max-w-[800px] flex-col gap-8 px-6 py-10">
        <header className="flex flex-col gap-2">
          <h1 className="text-2xl font-semibold tracking-tight">Model catalog — open source license notice</h1>
          <p className="text-sm text-muted-foreground">
            Please read this notice before using catalog information to install or run third-party software.
          </p>
        </header>

        <Section heading="1. Purpose">
          <P>
            This notice explains how Corvane presents information about third-party models and tools, including the
            limitations of that information, our disclaimers and your responsibilities. By using catalog features,
            including browsing, installing or otherwise acting on catalog entries, you acknowledge this notice.
          </P>
        </Section>

        <Section heading="2. Nature of the catalog">
          <P>
            The catalog is a directory of metadata, such as names, descriptions, license labels, version or format hints
            and suggested install commands, gathered or derived from public community sources and offered for
            convenience only. Entries may be incomplete, inaccurate or outdated, and may not match the current state of
            the upstream project.
          </P>
        </Section>

        <Section heading="3. No endorsement; no warranty">
          <P>
            We do not endorse, sponsor, verify or recommend any third-party project, author or organization. The
            presence of an entry in the catalog does not imply any affiliation with, or approval by, us.
          </P>
          <P>
            All catalog information is provided &quot;as is&quot; and &quot;as available&quot;, without warranty of any
            kind, whether express, implied or statutory, including warranties of accuracy, completeness,
            merchantability, fitness for a particular purpose, title and non-infringement, to the fullest extent
            permitted by law.
          </P>
        </Section>

        <Section heading="4. Your responsibility">
          <P>
            You download, install, build, distribute or run third-party software, including models, weights, binaries
            and scripts, at your sole risk. You alone are responsible for making sure that your use complies with the
            applicable licenses, export controls and other laws.
          </P>
          <P>
            License terms vary widely, and some, including certain copyleft licenses, impose obligations on you. Read
            each project&apos;s official license text and documentation: the license labels and summaries in the catalog
            are informational only.
          </P>
        </Section>

        <Section heading="5. Third-party websites, repositories, and services">
          <P>
            Corvane may display or follow links to third-party websites, repositories, package managers and services
            that we do not control. We are not responsible for their content, availability, security, privacy practices,
            licensing or terms.
          </P>
        </Section>

        <Section heading="6. Limitation of liability">
          <P>
            To the fullest extent permitted by law, we and our contributors, licensors and affiliates are not liable for
            any direct, indirect, incidental, special, consequential, exemplary or punitive damages, or for any loss of
            profits, data, goodwill or other intangible losses, arising from the catalog, from third-party software or
            from reliance on catalog information, under any theory of liability.
          </P>
          <P>
            Some jurisdictions do not allow certain limitations; in those jurisdictions, our liability is limited to the
            maximum extent permitted by law.
          </P>
        </Section>

        <Section heading="7. Not legal advice">
          <P>
            This notice is general information and not legal, regulatory or professional advice. For guidance on license
            compliance, consult a qualified attorney or other professional.
          </P>
        </Section>
      </article>
    </div>
  );
}

export default CatalogLicenseNotice;
