import { PageHeader } from '../../shared/PageHeader';

export default function AnalysisPage() {
  return <PageHeader title="Phân tích kênh" />;
}
